# Doxygen's input filter for this tree's headers, whose comments are plain
# "//" comments: a file's leading comment becomes its file documentation,
# and a comment block directly above a declaration (no blank line between)
# becomes that declaration's documentation. Other comments stay as they are.
function flush(documents,    i, text) {
  for (i = 1; i <= count; ++i) {
    text = block[i]
    if (documents) sub(/\/\//, "///", text)
    print text
  }
  count = 0
}
BEGIN { count = 0; leading = 1 }
{
  if ($0 ~ /^[ \t]*\/\/[^\/]/ || $0 ~ /^[ \t]*\/\/$/) {
    block[++count] = $0
    next
  }
  if (leading) {
    if (count > 0) {
      print "/// \\file"
      flush(1)
    }
    leading = 0
    print
    next
  }
  if (count > 0) flush($0 !~ /^[ \t]*$/ && $0 !~ /^[ \t]*(#|public:|private:|protected:|}|namespace)/)
  print
}
END { flush(0) }
