/*
 * level_options.h - the compression level as the compressors take it:
 * -0 ... -9, --fast (1), --best (9), --level N and --level=N, anywhere on the
 * command line and as often as wanted; the last one wins.
 */
#pragma once

#include <set>
#include <string>
#include <vector>

namespace zelvo::cli {

/* What levels mean, for help texts and messages. */
constexpr const char* kLevelRange = "0 (store) to 9 (best)";

/* Takes every level option out of args (args[0] is the program and stays;
   nothing after "--" is looked at). takesValue holds the spellings of the
   options whose value is the next argument (-o, --stub, ...), so that a
   value such as "-1" after -T is left to its option. *level is the last
   level given and *given whether there was one. False with *err, naming the
   option as typed, when one is malformed: a level outside 0 ... 9 (-19,
   --level 10), one that is not a number, or --level without a value. */
bool takeLevelOptions(std::vector<std::string>* args, const std::set<std::string>& takesValue, int* level,
                      bool* given, std::string* err);

/* The first level option as typed, for the message of a command that takes
   none; "" when there is none. Filled by takeLevelOptions. */
extern std::string gFirstLevelOption;

}  // namespace zelvo::cli
