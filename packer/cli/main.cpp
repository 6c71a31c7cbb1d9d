/*
 * zelvo - makes installers from folders, and lists, tests and extracts them.
 *
 * Exit codes: 0 success, 1 damaged package or failed verification, 2 usage,
 * 3 input/output error, 4 an intact installer that test --against finds
 * differing from the folder.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "build_settings.h"
#include "package/format.h"
#include "packer/cli/commands.h"
#include "packer/cli/console.h"
#include "packer/cli/deployment_options.h"
#include "packer/cli/level_options.h"
#include "packer/cli/output_file.h"
#include "packer/lib/codepage.h"

using namespace zelvo;
using namespace zelvo::cli;

namespace {

/* A whole number in [low, high]; "abc" is told as not a number, not as out
   of range. */
CLI::Validator wholeNumber(int low, int high, const std::string& range) {
  // CLI11 runs this on the text before converting it: an empty result accepts the value, any other
  // is the message. With 0 to 9, "12" is outside the range, while "12x" stops at the x and is not
  // a number.
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        char* end = nullptr;
        errno = 0;
        long value = text.empty() ? 0 : strtol(text.c_str(), &end, 10);
        // The empty text is tested first because end is still null then. strtol tells an overflow
        // through errno, which it does not reset itself, hence the 0 set before the call.
        if (text.empty() || *end || errno) return "'" + text + "' is not a number";
        if (value < low || value > high) return text + " is outside " + range;
        return "";
      },
      "", "");
}

/* Positionals by their name alone ("INSTALLER ..."), options with the kind
   of value they take; "(required)" where one must be given. */
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_option_opts(const CLI::Option* opt) const override {
    if (opt->get_positional())
      return opt->get_expected_max() >= CLI::detail::expected_max_vector_size ? " ..." : "";
    std::string out = opt->get_type_size() != 0 ? " " + opt->get_type_name() : "";
    if (opt->get_required()) out += " (required)";
    return out;
  }
};

/* CLI11 starts some messages with a capital; ours start in lower case.
   A name in capitals (INSTALLER is required) stays as it is. */
std::string lowerFirst(std::string message) {
  if (message.size() > 1 && message[0] >= 'A' && message[0] <= 'Z' && message[1] >= 'a' && message[1] <= 'z')
    message[0] = (char)(message[0] - 'A' + 'a');
  return message;
}

std::string helpHint() { return "Try 'zelvo --help' or 'zelvo help COMMAND'."; }

/* The first argument that is not an option: the command. */
int commandIndex(int argc, char** argv) {
  // The options that may stand before the command are flags, so no option's value can be mistaken
  // for the command here. The result is an index into argv, or -1 when there is no command.
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--") == 0) return i + 1 < argc ? i + 1 : -1;
    if (argv[i][0] != '-') return i;
  }
  return -1;
}

struct CommandLine {
  CLI::App app{"zelvo " ZELVO_VERSION_STRING ": makes self-extracting installers for 32-bit Windows, "
               "and lists, tests and extracts them",
               "zelvo"};
  Arguments a;
  std::vector<CLI::App*> commands;

  CommandLine() {
    app.set_version_flag("-V,--version", "zelvo " ZELVO_VERSION_STRING);
    /* Options start with '-' everywhere, so that a path such as /tmp/x is
       never taken for one. Subcommands inherit this. */
    app.allow_windows_style_options(false);
    app.require_subcommand(1);
    app.failure_message([this](const CLI::App*, const CLI::Error& e) {
      return "zelvo: " + lowerFirst(asTyped(e.what())) + "\n" + helpHint() + "\n";
    });
    app.footer("Exit codes: 0 success, 1 damaged or failed verification, 2 usage, 3 input/output error,\n"
               "4 test --against: intact but not the folder's files.\n"
               "'zelvo help COMMAND' or 'zelvo COMMAND --help' tells about one command.");
    auto formatter = std::make_shared<HelpFormatter>();
    formatter->column_width(26);
    app.formatter(formatter);
    addQuiet(&app);

    CLI::App* pack = add("pack", "Make an installer from a folder (image + compress + embed, then check it)");
    pack->add_option("SOURCE_DIR", a.source, "Folder to pack")->required()->type_name("DIR");
    addOutput(pack, "Installer to write ('-' for standard output)");
    addVerbose(pack, "Name each file as it is read");
    addLevel(pack);
    pack->add_option("--stub", a.stub, "Installer stub (default: zelvo-stub.exe beside zelvo)")->type_name("FILE");
    addCodePage(pack);
    addStrict(pack);
    addSourceRules(pack);
    addBrandingOptions(pack, &a.branding);
    pack->add_option("--depfile", a.depfile,
                     "Also write a make-style dependency file: every file packed and every folder read, "
                     "for a build to know when to pack again")
        ->type_name("FILE");
    addDeploymentOptions(pack, &a.run);

    CLI::App* list = add("list", "One line per entry: size, checksum (hex), name");
    addInstallers(list);
    addVerbose(list, "First the installer's version record and icon");
    list->add_flag("--json", a.json,
                   "JSON: per entry name (UTF-8), path, size, checksum and SHA-256; totals; the installer's SHA-256,"
                   " version record, icon and recorded options");
    addRecordedCodePage(list);

    CLI::App* test = add("test", "Unpack in memory and verify everything; exit 0 intact, 1 damaged, 4 differs from --against");
    addInstallers(test);
    test->add_option("--against", a.against, "Then compare with the folder DIR, as diff does")
        ->type_name("DIR");
    test->add_option("--max-size", a.maxSize, "Warn when the files total more than SIZE (default 16G; K, M, G, T: powers of 1,024)")
        ->type_name("SIZE")
        ->transform(CLI::AsSizeValue(false).description(""));
    addExclude(test, "With --against: leave out of DIR what matches PATTERN, as pack --exclude");
    addRecordedCodePage(test);

    CLI::App* extract = add("extract", "Write what the installer would write, below DIR");
    extract->add_option("INSTALLER", a.input, "Installer ('-' for standard input)")->required()->type_name("FILE");
    extract->add_option("-o,--output", a.output, "Folder to write below (default: the current folder)")
        ->type_name("DIR");
    addVerbose(extract, "Name each file as it is written");
    extract->add_flag("-k,--keep-old-files", a.keepOld, "Leave files that exist alone, each told; exit 3 at the end");
    addRecordedCodePage(extract);

    CLI::App* diff = add("diff", "Compare an installer with a folder: files that differ, are missing or extra");
    diff->add_option("INSTALLER", a.input, "Installer ('-' for standard input)")->required()->type_name("FILE");
    diff->add_option("DIR", a.against, "Folder, read as pack would read it")->required()->type_name("DIR");
    addExclude(diff, "Leave out of DIR what matches PATTERN, as pack --exclude");
    addRecordedCodePage(diff);

    CLI::App* image = add("image", "Build the package image only");
    image->add_option("SOURCE_DIR", a.source, "Folder to pack")->required()->type_name("DIR");
    addOutput(image, "Image file to write ('-' for standard output)");
    addVerbose(image, "Name each file as it is read");
    addCodePage(image);
    addStrict(image);
    addSourceRules(image);

    CLI::App* compress = add("compress", "Compress and scramble an image into a descriptor file");
    compress->add_option("IMAGE", a.input, "Image file ('-' for standard input)")->required();
    addOutput(compress, "Descriptor file to write ('-' for standard output)");
    addLevel(compress);

    CLI::App* decompress = add("decompress", "Run the engine alone on a descriptor file, no verification");
    decompress->add_option("DESCRIPTOR", a.input, "Descriptor file ('-' for standard input)")->required();
    addOutput(decompress, "Image file to write ('-' for standard output)");

    CLI::App* embed = add("embed", "Put a descriptor file into a copy of the installer stub");
    embed->add_option("DESCRIPTOR", a.input, "Descriptor file ('-' for standard input)")->required();
    addOutput(embed, "Installer to write ('-' for standard output)");
    embed->add_option("--stub", a.stub, "Installer stub (default: zelvo-stub.exe beside zelvo)")->type_name("FILE");
    addCodePage(embed, "Code page to record for the names, default 1252");
    addBrandingOptions(embed, &a.branding);

    CLI::App* descriptor = add("descriptor", "Copy the descriptor out of an installer");
    descriptor->add_option("INSTALLER", a.input, "Installer ('-' for standard input)")->required()->type_name("FILE");
    addOutput(descriptor, "Descriptor file to write ('-' for standard output)");

    add("constants", "Print the package constants this build uses");
    add("help", "Tell about zelvo, or about one command: zelvo help COMMAND");
  }

  std::vector<std::string> typed; /* the arguments CLI11 reads */

  /* CLI11 tells a bad value under the option's long name ("--threads: ...");
     when the user gave its short one (-T), the message says that. */
  std::string asTyped(const std::string& message) const {
    size_t colon = message.find(':');
    if (message.rfind("--", 0) != 0 || colon == std::string::npos) return message;
    std::string name = message.substr(2, colon - 2);
    for (const CLI::App* c : commands)
      for (const CLI::Option* o : c->get_options()) {
        const std::vector<std::string>& longNames = o->get_lnames();
        if (std::find(longNames.begin(), longNames.end(), name) == longNames.end()) continue;
        for (const std::string& shortName : o->get_snames())
          for (const std::string& arg : typed)
            if (arg.rfind("-" + shortName, 0) == 0 && arg.rfind("--", 0) != 0)
              return "-" + shortName + message.substr(colon);
      }
    return message;
  }

  CLI::App* add(const char* name, const char* description) {
    CLI::App* c = app.add_subcommand(name, description);
    addQuiet(c);
    commands.push_back(c);
    return c;
  }
  CLI::App* find(const std::string& name) const {
    for (CLI::App* c : commands)
      if (c->get_name() == name) return c;
    return nullptr;
  }

  void addQuiet(CLI::App* c) { c->add_flag("-q,--quiet", gVerbosity.quiet, "No progress line and no summary"); }
  /* Only where it names something. */
  void addVerbose(CLI::App* c, const char* what) { c->add_flag("-v,--verbose", gVerbosity.verbose, what); }
  void addOutput(CLI::App* c, const char* what) {
    c->add_option("-o,--output", a.output, what)->required()->type_name("FILE");
    c->add_flag("-f,--force", a.force, "Replace the output file if it exists");
  }
  /* The level options are taken off the command line before CLI11 reads it
     (level_options.h); they are declared here for the help text. */
  void addLevel(CLI::App* c) {
    c->add_option("--level", a.level, std::string(kLevelRange) + ", default 6; also -0 to -9; the last one counts")
        ->type_name("N");
    c->add_flag("--fast")->description("Level 1");
    c->add_flag("--best")->description("Level 9");
    c->add_option("-T,--threads", a.threads, "Compression threads, default 0: one per core (same output)")
        ->type_name("N")
        ->check(wholeNumber(0, 1024, "0 to 1024"));
  }
  void addCodePage(CLI::App* c, const char* what = "Single-byte ANSI code page of the names, default 1252") {
    c->add_option("--codepage", a.codePage, what)->type_name("N")->check(wholeNumber(1, 65535, "1 to 65535"));
  }
  void addRecordedCodePage(CLI::App* c) {
    addCodePage(c, "Code page of the names, default the one the installer records, else 1252");
  }
  void addExclude(CLI::App* c, const char* what) {
    c->add_option("--exclude", a.excludes, what)->type_name("PATTERN")->allow_extra_args(false);
  }
  void addSourceRules(CLI::App* c) {
    addExclude(c,
               "Leave out files and folders whose path inside the package matches PATTERN "
               "(*, ?, **, [...]; without a '/', the name at any depth); repeatable");
    c->add_flag("--skip-broken-links", a.skipBrokenLinks, "Leave out symbolic links that lead nowhere, each told");
  }
  void addStrict(CLI::App* c) {
    c->add_flag("--strict", gVerbosity.strict, "Warnings count as errors (exit 3, nothing written)");
  }
  void addInstallers(CLI::App* c) {
    c->add_option("INSTALLER", a.installers, "Installers ('-' for standard input)")->required()->type_name("FILE ...");
  }
};

/* The spellings of the options that take the next argument as their value,
   in the command and before it. */
std::set<std::string> valueOptions(const CLI::App& app, const CLI::App* command) {
  std::set<std::string> names;
  for (const CLI::App* a : {&app, command}) {
    if (!a) continue;
    for (const CLI::Option* o : a->get_options()) {
      if (o->get_positional() || o->get_items_expected_max() == 0) continue;
      for (const std::string& n : o->get_snames()) names.insert("-" + n);
      for (const std::string& n : o->get_lnames()) names.insert("--" + n);
    }
  }
  return names;
}

bool compresses(const std::string& command) { return command == "pack" || command == "compress"; }

int run(CommandLine& cl) {
  const Arguments& a = cl.a;
  std::string err;
  // The check at parsing covers only the range 1 to 65535, so a page that cannot be used is
  // refused here, before any command starts. Zero skips the test.
  if (a.codePage && !isUsableCodePage(a.codePage, &err)) {
    error(err);
    return kUsage;
  }
  auto parsed = [&](const char* name) { return cl.find(name)->parsed(); };
  if (parsed("pack")) return cmdPack(a);
  if (parsed("list")) return cmdList(a);
  if (parsed("test")) return cmdTest(a);
  if (parsed("extract")) return cmdExtract(a);
  if (parsed("diff")) return cmdDiff(a);
  if (parsed("image")) return cmdImage(a);
  if (parsed("compress")) return cmdCompress(a);
  if (parsed("decompress")) return cmdDecompress(a);
  if (parsed("embed")) return cmdEmbed(a);
  if (parsed("descriptor")) return cmdDescriptor(a);
  if (parsed("constants")) {
    // printf only fills a buffer here, so success is decided by the flush in stdoutDelivered;
    // otherwise a full disk would go unnoticed.
    printf("PackageSeed=0x%08X\nKeyAddend=0x%08X\n", PackageSeed, KeyAddend);
    return stdoutDelivered() ? kOk : kIoError;
  }
  return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
  catchInterrupts();
  CommandLine cl;
  std::vector<std::string> args(argv, argv + argc);

  /* An unknown command is named; "help [COMMAND]" is --help. */
  int at = commandIndex(argc, argv);
  if (at > 0) {
    std::string command = args[(size_t)at];
    if (command == "help") {
      std::string about = at + 1 < argc && argv[at + 1][0] != '-' ? args[(size_t)at + 1] : "";
      if (!about.empty() && !cl.find(about)) {
        fprintf(stderr, "zelvo: unknown command '%s'\n%s\n", about.c_str(), helpHint().c_str());
        return kUsage;
      }
      args = {args[0]};
      if (!about.empty()) args.push_back(about);
      args.push_back("--help");
    } else if (!cl.find(command)) {
      fprintf(stderr, "zelvo: unknown command '%s'\n%s\n", command.c_str(), helpHint().c_str());
      return kUsage;
    }
    bool levelGiven = false;
    std::string err;
    if (!takeLevelOptions(&args, valueOptions(cl.app, cl.find(command)), &cl.a.level, &levelGiven, &err)) {
      fprintf(stderr, "zelvo: %s\n%s\n", err.c_str(), helpHint().c_str());
      return kUsage;
    }
    if (levelGiven && !compresses(command)) {
      fprintf(stderr, "zelvo: %s: %s does not compress; levels are for pack and compress\n%s\n",
              gFirstLevelOption.c_str(), command.c_str(), helpHint().c_str());
      return kUsage;
    }
  } else if (std::none_of(args.begin() + 1, args.end(), [](const std::string& s) {
               return s == "-h" || s == "--help" || s == "-V" || s == "--version";
             })) {
    fprintf(stderr, "zelvo: no command given\n%s\n", helpHint().c_str());
    return kUsage;
  }

  std::vector<const char*> pointers;
  for (const std::string& s : args) pointers.push_back(s.c_str());
  cl.typed = args;
  try {
    cl.app.parse((int)pointers.size(), pointers.data());
  } catch (const CLI::ParseError& e) {
    /* --help and --version answer on standard output: checked as well. */
    errno = 0;
    int rc = cl.app.exit(e) == 0 ? kOk : kUsage;
    return stdoutDelivered(errno) ? rc : worse(rc, kIoError);
  }
  if (cl.a.output.empty() && cl.find("extract")->parsed()) cl.a.output = ".";
  if (isStandardOutput(cl.a.output) && cl.find("extract")->parsed()) {
    /* '-' is standard output everywhere else; a folder of that name would
       surprise whoever typed it */
    fprintf(stderr, "zelvo: extract -o -: extract writes files below a folder, not to standard output"
                    " (./- is a folder named -)\n%s\n", helpHint().c_str());
    return kUsage;
  }
  if (isStandardOutput(cl.a.output)) {
    /* as the compressors do: binary data is not written to a terminal */
    if (stdoutIsTerminal()) {
      fprintf(stderr, "zelvo: -o -: standard output is a terminal; redirect it or name a file\n%s\n",
              helpHint().c_str());
      return kUsage;
    }
    keepStdoutForData();
  }

  /* The library reports failures through its results; what is left to catch
     here is running out of memory and the like. */
  int rc = kIoError;
  try {
    rc = run(cl);
  } catch (const std::bad_alloc&) {
    error("out of memory");
  } catch (const std::exception& e) {
    error(e.what());
  }
  /* A summary that never arrived is a failure too (a full disk). */
  return stdoutDelivered() ? rc : worse(rc, kIoError);
}
