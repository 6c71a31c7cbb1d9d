#include "packer/lib/run_options.h"

#include "package/format.h"
#include "package/options_record.h"
#include "packer/lib/codepage.h"

namespace zelvo {

namespace {

const uint32_t kKnownFlags = kOptionPassArguments | kOptionWait | kOptionSilent | kOptionCleanup;

/* Single quotes, as a POSIX shell reads them; a quote inside becomes '\''. */
std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

std::vector<uint8_t> encodeRunOptions(const RunOptions& o) {
  std::vector<uint8_t> record(kOptionsArguments + o.arguments.size());
  uint32_t flags = (o.passArguments ? kOptionPassArguments : 0) | (o.wait ? kOptionWait : 0) |
                   (o.silent ? kOptionSilent : 0) | (o.cleanup ? kOptionCleanup : 0);
  writeLe32(record.data() + kOptionsFlags, flags);
  writeLe32(record.data() + kOptionsArgumentsLength, (uint32_t)o.arguments.size());
  std::copy(o.arguments.begin(), o.arguments.end(), record.begin() + kOptionsArguments);
  return record;
}

bool decodeRunOptions(const uint8_t* record, size_t size, RunOptions* o, std::string* err) {
  if (size < kOptionsArguments) {
    *err = "damaged installer: the options record is too short";
    return false;
  }
  uint32_t flags = readLe32(record + kOptionsFlags);
  uint32_t length = readLe32(record + kOptionsArgumentsLength);
  if (length > size - kOptionsArguments) {
    *err = "damaged installer: the options record's arguments pass its end";
    return false;
  }
  if (flags & ~kKnownFlags) {
    *err = "the installer records options this zelvo does not know (flags " + std::to_string(flags) + ")";
    return false;
  }
  *o = RunOptions();
  o->passArguments = flags & kOptionPassArguments;
  o->wait = flags & kOptionWait;
  o->silent = flags & kOptionSilent;
  o->cleanup = flags & kOptionCleanup;
  o->arguments.assign((const char*)record + kOptionsArguments, length);
  return true;
}

std::string runOptionsCommandLine(const RunOptions& o, int codePage) {
  std::vector<std::string> parts;
  if (o.passArguments) parts.push_back("--pass-arguments");
  if (o.wait) parts.push_back("--wait");
  if (o.silent) parts.push_back("--silent");
  if (o.cleanup) parts.push_back("--cleanup");
  if (!o.arguments.empty()) parts.push_back("--arguments " + shellQuoted(codePageToUtf8(o.arguments, codePage)));
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out.push_back(' ');
    out.append(part);
  }
  return out;
}

}  // namespace zelvo
