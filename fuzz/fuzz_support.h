// Shared start-up of the fuzz targets: a loaded fixture model, quiet output.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "qel.h"

#ifndef QEL_FUZZ_DATA
#define QEL_FUZZ_DATA "."
#endif

namespace qel_fuzz {

// Starts the library once per process; with a fixture name, over
// fuzz/data/<fixture>/meta and its command table.
inline void start_once(const char *fixture = nullptr) {
    static bool started = false;
    if (started) return;
    started = true;
    static std::string meta, commands;
    if (fixture) {
        meta = std::string(QEL_FUZZ_DATA) + "/" + fixture + "/meta";
        commands = std::string(QEL_FUZZ_DATA) + "/" + fixture + "/commands.txt";
        setenv("QEL_CLI_COMMANDS", commands.c_str(), 1);
    } else {
        meta = "/nonexistent-qel-fuzz";
    }
    KP_YANG_META_PATH = meta.c_str();
    qel_init();
    set_type_print(2);
    set_qel_config(1);
}

template <typename Fn>
void redirected(int fd, FILE *stream, Fn fn) {
    fflush(stream);
    int saved = dup(fd);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, fd);
    close(null_fd);
    fn();
    fflush(stream);
    dup2(saved, fd);
    close(saved);
}

template <typename Fn>
void quiet(Fn fn) { redirected(1, stdout, fn); }

template <typename Fn>
void quiet_stderr(Fn fn) { redirected(2, stderr, fn); }

}  // namespace qel_fuzz
