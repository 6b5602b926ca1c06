# Reads `readelf --debug-dump=line` of an object and prints, once each, the
# full paths of the files that line rows point at: the file each line program
# starts in (entry 1) and every file it switches to.
/The Directory Table/ { mode = "dir"; delete dirs; next }
/The File Name Table/ { mode = "file"; delete files; next }
/Line Number Statements/ { mode = "rows"; use(1); next }
mode == "dir" && /^  [0-9]+\t/ {
    split($0, f, "\t"); dirs[f[1] + 0] = name_of($0); next
}
mode == "file" && /^  [0-9]+\t/ {
    n = split($0, f, "\t"); name = name_of($0)
    if (name !~ /^\//) name = dirs[f[2] + 0] "/" name
    files[f[1] + 0] = name; next
}
mode == "rows" && /Set File Name to entry [0-9]+/ {
    match($0, /entry [0-9]+/); use(substr($0, RSTART + 6, RLENGTH - 6) + 0)
}
# The text after the last tab, without an "(indirect line string, ...): " prefix.
function name_of(line,    n, f, text) {
    n = split(line, f, "\t"); text = f[n]
    sub(/^\([^)]*\): /, "", text)
    return text
}
function use(entry) {
    if (!(entry in files) || (files[entry] in shown)) return
    shown[files[entry]] = 1; print files[entry]
}
