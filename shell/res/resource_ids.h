/*
 * resource_ids.h - numeric identifiers shared by the resource script and the
 * code. Only #defines, so that windres can read it too.
 */
#ifndef ZELVO_RESOURCE_IDS_H
#define ZELVO_RESOURCE_IDS_H

#define IDD_PROGRESS 103
#define IDI_INSTALLER 103
#define IDC_PROGRESS_BAR 1002
#define IDC_FOLDER_TEXT 1003

#define IDS_DATA_DAMAGED 2
#define IDS_COPY_ERROR_HEAD 3
#define IDS_COPY_ERROR_TAIL 4
#define IDS_UNPACK_ERROR 5

#define ZELVO_VERSION_RESOURCE 1

/* Raw data of the stub's own that no option of the packer changes: the
   packer tells its stub from other programs by it. */
#define ZELVO_STUB_MARKER 1
#define ZELVO_STUB_MARKER_TEXT "zelvo-stub"

#endif
