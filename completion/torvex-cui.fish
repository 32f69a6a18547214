# fish completion for torvex-cui.
#
# Completes the command word; for tag and untag also the timer number (with
# its data line as description) and the tags. Numbers and tags come from the
# tool's own `torvex-cui ls`, so they are those of the data directory the tool
# would use (TORVEX_DIR included); the data files themselves are never read.
#
# tag N offers the tags met anywhere in the data that timer N does not have
# yet; untag N offers the tags of timer N. Tags already on the command line are
# not offered again.

# Prints what `ls` of the tool being completed prints, or nothing. A path to
# the tool is run as it is, anything else runs torvex-cui from PATH.
function __torvex_cui_ls
    set -l prog $argv[1]
    if not string match -q -- '*/*' $prog; or not test -x $prog; or test -d $prog
        set prog torvex-cui
    end
    command $prog ls 2>/dev/null </dev/null
end

# Reads an `ls` listing on standard input and prints one item a line.
#   numbers       "N<tab>data line" for every timer, newest (1) first
#   add ID        tags used in the data that timer ID lacks, in first-met order
#   remove ID     the tags of timer ID
# Tags follow " # ", separated by single spaces, a tag with a hyphen-minus
# between double quotes; they hold no white space once read back.
function __torvex_cui_parse
    awk -v mode=$argv[1] -v id="$argv[2]" '
    /^@[0-9]+: / {
      colon = index($0, ": ")
      n = substr($0, 2, colon - 2)
      line = substr($0, colon + 2)
      if (mode == "numbers") { nums[++count] = n "\t" line; next }
      hash = index(line, " # ")
      if (hash == 0) next
      k = split(substr(line, hash + 3), f, " ")
      for (i = 1; i <= k; i++) {
        t = f[i]
        gsub(/^"+|"+$/, "", t)
        if (t == "" || t == "#") continue
        if (n == id) own[t] = 1
        if (!(t in seen)) { seen[t] = 1; order[++count] = t }
      }
    }
    END {
      if (mode == "numbers") { for (i = count; i >= 1; i--) print nums[i]; exit }
      for (i = 1; i <= count; i++) {
        t = order[i]
        if (mode == "add" && !(t in own)) print t
        if (mode == "remove" && (t in own)) print t
      }
    }'
end

# True when the word being completed is argument $argv[1] (1: the command).
function __torvex_cui_at
    set -l words (commandline -opc)
    test (count $words) -eq $argv[1]
end

# True when completing the timer number (argv empty) or a tag (argv "tags").
function __torvex_cui_wants
    set -l words (commandline -opc)
    contains -- "$words[2]" tag untag; or return 1
    if test "$argv[1]" = tags
        test (count $words) -ge 3
    else
        test (count $words) -eq 2
    end
end

function __torvex_cui_numbers
    set -l words (commandline -opc)
    __torvex_cui_ls $words[1] | __torvex_cui_parse numbers
end

function __torvex_cui_tags
    set -l words (commandline -opc)
    set -l mode add
    test "$words[2]" = untag; and set mode remove
    # The number as the tool reads it: optional sign, decimal digits.
    set -l id (string match -r -- '^\+?0*([0-9]{1,18})$' $words[3])[2]
    for t in (__torvex_cui_ls $words[1] | __torvex_cui_parse $mode "$id")
        contains -- $t $words[4..-1]; or printf '%s\n' $t
    end
end

complete -c torvex-cui -f
complete -c torvex-cui -n '__torvex_cui_at 1' -a ls -d 'Print every timer, oldest first'
complete -c torvex-cui -n '__torvex_cui_at 1' -a start -d 'Start a new timer, stopping the running one'
complete -c torvex-cui -n '__torvex_cui_at 1' -a stop -d 'Stop the newest timer'
complete -c torvex-cui -n '__torvex_cui_at 1' -a tag -d 'Add tags to a timer'
complete -c torvex-cui -n '__torvex_cui_at 1' -a untag -d 'Remove tags from a timer'
complete -c torvex-cui -n '__torvex_cui_wants' -k -a '(__torvex_cui_numbers)'
complete -c torvex-cui -n '__torvex_cui_wants tags' -k -a '(__torvex_cui_tags)'
