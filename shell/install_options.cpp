#include "shell/install_options.h"

#include "package/format.h"
#include "package/payload_locator.h"

InstallOptions installOptions;

void readInstallOptions(const uint8_t* moduleBase) {
  static const char kName[8] = ZELVO_OPTIONS_SECTION;
  uint32_t holds;
  const uint8_t* record = findImageSection(moduleBase, kName, &holds);
  if (!record || holds < kOptionsArguments) return;
  installOptions.recorded = 1;
  installOptions.flags = readLe32(record + kOptionsFlags);
  uint32_t length = readLe32(record + kOptionsArgumentsLength);
  installOptions.argumentsLength = length < holds - kOptionsArguments ? length : holds - kOptionsArguments;
  installOptions.arguments = (const char*)record + kOptionsArguments;
}
