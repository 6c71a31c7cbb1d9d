/*
 * texts.h - every user-visible text of the installer, in the ANSI code page
 * 1252 (the German a-umlaut is the byte 0xE4, written as an octal escape so
 * the file stays plain ASCII). The resource script and the host stand-in of
 * the string table both take their texts from here. Each text is one literal:
 * the resource compiler does not join adjacent strings.
 */
#ifndef ZELVO_TEXTS_H
#define ZELVO_TEXTS_H

#define TEXT_DE_TITLE "Bereite Zelvo Installation vor"
#define TEXT_EN_TITLE "Preparing Zelvo Installation"

#define TEXT_DE_FOLDER "Entpacke Zelvo-Installationsdateien nach:\n"
#define TEXT_EN_FOLDER "Please wait while decompressing installation files to:\n"

#define TEXT_DE_DATA_DAMAGED "Fehler in den Installationsdaten\r\nDas Installationsprogramm ist defekt, evtl. wurde es beim Transport besch\344digt\r\nInstallation wurde abgebrochen!"
#define TEXT_EN_DATA_DAMAGED "Error in installationdata!\r\nThe installprogram is corrupted, maybe it was damaged during downloading.\r\nAborting installation"

#define TEXT_DE_COPY_ERROR_HEAD "Fehler beim Kopieren der Datei: \042"
#define TEXT_EN_COPY_ERROR_HEAD "Error copying the file: \042"

#define TEXT_DE_COPY_ERROR_TAIL "\042\r\nEvtl. ist die Festplatte voll oder es sind keine Schreibrechte vorhanden?"
#define TEXT_EN_COPY_ERROR_TAIL "\042\r\nMaybe the harddisc is full or you have no write permissions."

#define TEXT_DE_UNPACK_ERROR "Beim Entpacken der Installationsdaten trat ein fataler Fehler auf"
#define TEXT_EN_UNPACK_ERROR "There was an error decompressing the files"

#endif
