# Keeps the help's examples and its table of colour forms line by line in a
# man page, as --help prints them: help2man would fill each into one
# paragraph (the table's first column as a tag, the rest run together).
function end_block() {
  if (nofill) print ".fi"
  nofill = 0
  table = 0
}
/^\.SH/ {
  end_block()
  examples = ($0 ~ /^\.SH EXAMPLES/)
  print
  next
}
examples && /^\.IP$/ { print ".PP"; print ".nf"; nofill = 1; next }
/^\.SS "Colours:"$/ { end_block(); print; print ".nf"; nofill = 1; table = 1; next }
table && /^\.TP$/ { tag = ""; want = "tag"; next }
table && want == "tag" { tag = $0; want = "rest"; next }
table && want == "rest" { print tag "  " $0; want = ""; next }
table && /^\./ { end_block(); print; next }
{ print }
END { end_block() }
