// Start-up's reader of metadata files: libxml2 parses a file through SAX2
// callbacks into a compact element tree, without a document, and the model
// walk loads that tree exactly as yang_load_meta loads the document's root.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qel.h"

namespace qel {

struct meta_stream;

// Longest text a metadata file may hold in one text node or attribute. The
// document reader refuses a file holding a longer one; the stream hands such
// a file to it, so both give the same message.
inline constexpr size_t meta_text_limit = 1 << 20;

// A reader for one start-up; null without memory.
meta_stream *meta_stream_open();
void meta_stream_close(meta_stream *stream);

// Parses one file (fd) or buffer. True when it parsed and its tree is ready
// for meta_stream_load. False when the file must go through a parsed
// document instead: it does not parse (the document's parse gives the
// message), or it holds what only a document reads the same way (a document
// type declaration, entity references, xml:id, very long texts), or memory
// ran out.
bool meta_stream_parse_fd(meta_stream *stream, int fd, const char *path, int options);
bool meta_stream_parse_memory(meta_stream *stream, const char *data, int size, const char *url, int options);

// The model of the parsed file's root element, as yang_load_meta makes it.
int32_t meta_stream_load(meta_stream *stream, yang_node **out);

// Whether start-up reads files this way (the default) or through parsed
// documents alone; both load the same model.
void use_meta_streaming(bool on);

// Files the last start-up loaded this way.
size_t streamed_file_count();

}  // namespace qel
