#include "packer/cli/level_options.h"

#include <errno.h>
#include <stdlib.h>

namespace zelvo::cli {

std::string gFirstLevelOption;

namespace {

/* The value of --level as typed: a whole number in 0 ... 9. */
bool levelValue(const std::string& option, const std::string& text, int* level, std::string* err) {
  char* end = nullptr;
  errno = 0;
  long value = text.empty() ? 0 : strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || errno) {
    *err = option + ": '" + text + "' is not a number";
    return false;
  }
  if (value < 0 || value > 9) {
    *err = option + ": " + text + " is outside " + kLevelRange;
    return false;
  }
  *level = (int)value;
  return true;
}

bool allDigits(const std::string& s, size_t from) {
  if (s.size() <= from) return false;
  for (size_t i = from; i < s.size(); i++)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

}  // namespace

bool takeLevelOptions(std::vector<std::string>* args, const std::set<std::string>& takesValue, int* level,
                      bool* given, std::string* err) {
  std::vector<std::string>& in = *args;
  std::vector<std::string> kept(in.begin(), in.begin() + (in.empty() ? 0 : 1));
  *given = false;
  gFirstLevelOption.clear();
  for (size_t i = 1; i < in.size(); i++) {
    const std::string& arg = in[i];
    if (arg == "--") {
      kept.insert(kept.end(), in.begin() + (long)i, in.end());
      break;
    }
    std::string typed = arg;
    bool ok = true, isLevel = true;
    if (arg[0] == '-' && allDigits(arg, 1)) {
      /* -0 ... -9; a longer number (-19, a habit from compressors with
         more levels) is no level of ours */
      if (arg.size() == 2) *level = arg[1] - '0';
      else {
        *err = arg + ": no such level; the levels are -0 (store) to -9 (best)";
        ok = false;
      }
    } else if (arg == "--fast") {
      *level = 1;
    } else if (arg == "--best") {
      *level = 9;
    } else if (arg.rfind("--level=", 0) == 0) {
      ok = levelValue("--level", arg.substr(8), level, err);
    } else if (arg == "--level") {
      if (i + 1 >= in.size()) {
        *err = std::string("--level needs a value: ") + kLevelRange;
        ok = false;
      } else {
        typed += " " + in[i + 1];
        ok = levelValue("--level", in[++i], level, err);
      }
    } else {
      isLevel = false;
    }
    if (!ok) return false;
    if (isLevel) {
      if (!*given) gFirstLevelOption = typed;
      *given = true;
      continue;
    }
    kept.push_back(arg);
    /* an option's own value is never a level, whatever it looks like */
    if (takesValue.count(arg) && i + 1 < in.size()) kept.push_back(in[++i]);
  }
  *args = std::move(kept);
  return true;
}

}  // namespace zelvo::cli
