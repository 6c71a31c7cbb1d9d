/*
 * codepage.h - converting names between the host's file names and the
 * single-byte ANSI code page that the stub's names are in.
 *
 * Linux file names are taken as UTF-8 and converted with iconv; Windows file
 * names are UTF-16 and converted with WideCharToMultiByte. Both refuse a
 * character the code page cannot represent instead of substituting one.
 */
#pragma once

#include <filesystem>
#include <string>

namespace zelvo {

constexpr int kDefaultCodePage = 1252;

/* True when codePage names a single-byte code page this host can convert
   and that leaves the ASCII range unchanged, as every ANSI code page does. */
bool isUsableCodePage(int codePage, std::string* err);

/* One host file-name component (UTF-8 on Linux, the path's native form on
   Windows) to 8-bit text in codePage. False with *err when a character has
   no exact equivalent there. */
bool componentToCodePage(const std::filesystem::path& component, int codePage, std::string* out,
                         std::string* err);

/* 8-bit text in codePage to UTF-8, for messages and listings. Bytes that do
   not convert, and those that become control characters, are shown as
   \xNN; a backslash that could be read as the start of such an escape (one
   before 'x', 'X' or another backslash) is shown doubled, so that a folder
   "a" holding "x81" ("a\\x81") is told from "a" and the byte 0x81
   ("a\x81"). */
std::string codePageToUtf8(const std::string& text, int codePage);

/* 8-bit text in codePage to UTF-8 exactly, with nothing escaped. False
   when a byte does not convert or becomes a control character: the name is
   no valid text in its code page, and only its bytes tell it apart. */
bool codePageToText(const std::string& text, int codePage, std::string* utf8);

/* 8-bit text in codePage as Windows converts it (MultiByteToWideChar): each
   byte becomes its own character, never composed with an accent after it;
   a byte the code page has no character for becomes U+DC00 plus the byte, a
   lone surrogate that matches nothing converted. */
std::u16string codePageToUtf16(const std::string& text, int codePage);

/* 8-bit text in codePage to a host path component. False when a byte has no
   equivalent on the host. */
bool codePageToHostComponent(const std::string& text, int codePage, std::filesystem::path* out);

/* A host path as UTF-8, for messages, escaped as terminalText; never fails. */
std::string displayPath(const std::filesystem::path& path);

/* text made safe for a terminal: control characters (C0, DEL and C1) and
   bytes that are not part of valid UTF-8 become \xNN; the rest is kept. */
std::string terminalText(const std::string& text);

}  // namespace zelvo
