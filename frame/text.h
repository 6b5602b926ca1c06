// Text builder internals beside the exported string_append/_tabs/_bline/_line.
#pragma once

namespace qel {

// Removes the comma that ends the last JSON member: the last character when
// it is ",", else the one before it when that is "," (",\n" becomes "\n").
void strip_trailing_comma(char *text);

}  // namespace qel
