#include "package/checksum.h"
#include "winapi/winapi.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  CrcTable t;
  initCrcTable(&t);
  return 0;
}
