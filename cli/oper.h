// Operational command conversion: a show command is run with SysDB access
// tracing switched on, and every /oper path it reads, as reported on its
// output and in the EDM debug file, is mapped to YANG.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <libxml/tree.h>

#include "cli/capture.h"
#include "frame/conversion.h"
#include "qel.h"

namespace qel {

// The SysDB client's access capture switch, set in a show command's
// environment alone.
inline constexpr const char *sysdb_access_entry = "SYSDB_LIB_DEBUG_ACCESS=1";

// Size of the line buffer of both readings (the caller's command buffer is
// the second one): a longer line is cut to its first oper_line_size - 1
// characters, and the rest of it is passed over.
inline constexpr size_t oper_line_size = QEL_COMMAND_BUFFER_SIZE;

// The most distinct paths one show conversion keeps: QEL_SHOW_PATHS_MAX when
// it is a whole number above 0, else 1,000,000. Past it, or past 256 MiB of
// paths, the command is stopped and the conversion reported as cut short.
size_t show_paths_max();

// The text between the first single quote of line and the next one, or the
// rest of the line when there is no second quote; a new text the caller
// frees. Null when line is null, has no single quote, or memory ran out.
char *quoted_text(const char *line);

// Whether line begins with one of the four SysDB access prefixes.
bool is_access_line(std::string_view line);

// Whether a reported path is one the conversion keeps: under "/oper", and
// neither under "/oper/tty/gl/" nor "/ipc/", and text that every output form
// can carry.
bool is_kept_path(std::string_view path);

// The path of an EDM line ("(Req Id:" ... "Forwarded" ... '/oper/...'),
// cut out in place by ending line at the path's closing quote; null (line
// unchanged) when line is no EDM line or the quote is missing.
char *edm_line_path(char *line);

// The command line to run for an exec line: its first two adjacent double
// quotes replaced by blanks and " 2>&1" appended. Takes exec_line over; a new
// text the caller frees, or null when memory ran out (exec_line is freed).
char *runnable_command_line(char *exec_line);

// What a show conversion asks of the capture and learns from it.
struct show_capture {
    bool echo = false;             // print "SYSDB: " and "EDM: " lines for the kept paths
    std::string *paths = nullptr;  // when set, those lines are kept here instead
    bool keep_output = false;      // keep the status and the output that is no access line
    int exit_status = 0;           // the command's wait status; -1 when it did not start or end
    bool timed_out = false;        // stopped at its deadline
    int start_error = 0;           // the errno of a command that could not be started
    bool cut = false;              // stopped at the cap of what one conversion keeps
    std::string other_output;      // its output lines that are no access lines (the first 64 KiB)
    std::string helper_failure;    // why schema_helper could not run; empty when it ran
};

enum class show_run { ran,
                      not_parsed,
                      busy };

// Steps of handle_oper_command up to printing: kvTab filled for command, the
// capture run with line (oper_line_size bytes; it may be command's own
// buffer, read before the first line) and every kept path of the access
// lines and the EDM file added to doc below insertion. kvTab stays filled for
// the writers; the caller releases it with freekvTab. not_parsed: nothing
// was run; busy: another capture held the files past the wait limit.
// cx is the show command's conversion: its key/value table is kvTab, filled
// here, for as long as kvTab is.
show_run capture_show(conversion_context &cx, const char *command, char *line, xmlDocPtr doc,
                      xmlNodePtr insertion, show_capture &show);

}  // namespace qel
