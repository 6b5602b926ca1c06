/*
 * Runs the oper tests against shell scripts that stand in for the show commands and the schema
 * helper. SetUp writes the scripts into the directory of bin, puts that first on PATH and loads
 * the library with the test metadata. Tests then drop files beside the scripts, which read them
 * when run and leave logs there for the fixture to read back. The two front-ends are driven
 * through show and to_yang, and TearDown checks the error trace before it restores the state SetUp
 * changed.
 */
#include "cli_test_oper.h"

#include <shell_parser.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <ltrace.h>

#include "frame/settings.h"
#include "load/lifecycle.h"
#include "qel.h"

namespace oper_test {

// A null value unsets the variable. old_ stays empty if it was unset before, so the destructor can
// tell that from an empty value.
env_guard::env_guard(const char *name, const char *value) : name_(name) {
    if (const char *old = getenv(name)) old_ = old;
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

env_guard::~env_guard() {
    if (old_)
        setenv(name_.c_str(), old_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

// lstat does not follow links, so a dangling symbolic link counts as existing.
bool exists(const char *name) {
    struct stat st {};
    return lstat(name, &st) == 0;
}

std::string env_value(const char *name) {
    const char *v = getenv(name);
    return v ? v : "(unset)";
}

namespace {

void write_script(const qel_test::temp_dir &dir, const std::string &name, const std::string &body) {
    std::string path = dir.write(name, "#!/bin/sh\nd='" + dir.path() + "'\n" + body);
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

}  // namespace

void OperTest::SetUp() {
    unsetenv("QEL_CLI_COMMANDS");
    unsetenv(access_variable);
    ASSERT_EQ(shell_parser_load_commands(qel_test::data_path("oper/commands.txt").c_str()), 0);
    qel::remove_idle_capture_files();

    // $1 picks the files of one fake command. The .edm text is appended only while switch_file
    // exists, and .then is sourced, not executed, so it sees $d and $1 and its wait holds up this
    // script itself.
    write_script(bin, "fake-show",
                 "printf '%s\\n' \"${SYSDB_LIB_DEBUG_ACCESS-(unset)}\" > \"$d/$1.env\"\n"
                 "cat \"$d/$1.out\"\n"
                 "if [ -f \"$d/$1.err\" ]; then cat \"$d/$1.err\" >&2; fi\n"
                 "if [ -f " +
                     std::string(switch_file) + " ] && [ -f \"$d/$1.edm\" ]; then\n"
                                                "  cat \"$d/$1.edm\" >> " +
                     output_file + "\n"
                                   "fi\n"
                                   "if [ -f \"$d/$1.then\" ]; then . \"$d/$1.then\"; fi\n");
    write_script(bin, "fake-fail", "\"$d/fake-show\" \"$1\"\nexit 1\n");
    // The log is emptied on each call, while schema.log below gathers one line per call.
    write_script(bin, "fake-args",
                 ": > \"$d/args.log\"\n"
                 "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$d/args.log\"; done\n");
    write_script(bin, "schema_helper",
                 "printf '%s|%s\\n' \"$*\" \"${SYSDB_LIB_DEBUG_ACCESS-(unset)}\" >> \"$d/schema.log\"\n"
                 "if [ -f \"$d/kv.out\" ]; then cat \"$d/kv.out\"; fi\n"
                 "if [ -f \"$d/kv.then\" ]; then . \"$d/kv.then\"; fi\n");
    std::string path = bin.path() + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    path_guard.emplace("PATH", path.c_str());

    ltrace_delete("qel/err");
    ltrace_delete("qel/trc");
    // Both values must be saved before the path is replaced and qel_init runs, as TearDown
    // restores from them.
    saved_meta = KP_YANG_META_PATH;
    was_loaded = yang_roots != nullptr;
    // Static because KP_YANG_META_PATH keeps a pointer into the string.
    static std::string meta = qel_test::data_path("oper/meta");
    KP_YANG_META_PATH = meta.c_str();
    ASSERT_EQ(qel_init(), 0u);
}

void OperTest::TearDown() {
    EXPECT_EQ(qel_test::trace_records("qel/err"), expected_errors);
    qel_deinit();
    // Must come before the qel_init below, so that the reload uses the program's own path.
    KP_YANG_META_PATH = saved_meta;
    // Leave the library as the program had it.
    if (was_loaded) {
        EXPECT_EQ(qel_init(), 0u);
    }
    qel::settings = qel::settings_t{};
    freekvTab();
    unsetenv(access_variable);
    qel::remove_idle_capture_files();
    path_guard.reset();
}

void OperTest::fake_show(const std::string &name, const std::string &out, const std::string &err,
                         const std::string &edm) {
    bin.write(name + ".out", out);
    std::string err_file = bin.path() + "/" + name + ".err";
    std::string edm_file = bin.path() + "/" + name + ".edm";
    // Files left by an earlier call with the same name would otherwise still be used; a .then file
    // is kept.
    unlink(err_file.c_str());
    unlink(edm_file.c_str());
    if (!err.empty()) qel_test::write_file(err_file, err);
    if (!edm.empty()) qel_test::write_file(edm_file, edm);
}

std::string OperTest::env_seen(const std::string &name) const {
    return qel_test::read_file(bin.path() + "/" + name + ".env");
}

void OperTest::schema_output(const std::string &text) const { bin.write("kv.out", text); }

void OperTest::fake_show_then(const std::string &name, const std::string &script) const {
    bin.write(name + ".then", script);
}

void OperTest::schema_then(const std::string &script) const { bin.write("kv.then", script); }

std::string OperTest::schema_calls() const { return qel_test::read_file(bin.path() + "/schema.log"); }

std::string OperTest::args_seen() const { return qel_test::read_file(bin.path() + "/args.log"); }

std::string OperTest::show(const std::string &command) {
    // Zero-filled and copied one byte short, so the text stays terminated; a command over 4,095
    // characters is cut.
    std::vector<char> buffer(4096, '\0');
    std::memcpy(buffer.data(), command.data(), std::min(command.size(), buffer.size() - 1));
    return qel_test::capture_stdout([&] { handle_oper_command(buffer.data()); });
}

to_yang_result OperTest::to_yang(const std::string &command) {
    // The address of untouched and the count 0xdeadbeef are markers: if both survive, the call
    // stored nothing. An empty result that was stored still sets r.stored, and changing only one
    // of the two fails the check.
    char *untouched[1] = {nullptr};
    char **xpaths = untouched;
    uint32_t count = 0xdeadbeef;
    to_yang_result r{};
    r.rc = qel_cli_to_yang(command.c_str(), &xpaths, &count);
    r.stored = xpaths != untouched;
    EXPECT_EQ(r.stored, count != 0xdeadbeef) << command;
    if (r.stored) {
        for (uint32_t i = 0; i < count; i++) {
            r.xpaths.push_back(xpaths[i]);
            qel_free(xpaths[i]);
        }
        qel_free(xpaths);
    }
    return r;
}

}  // namespace oper_test
