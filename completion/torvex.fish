# fish completion for torvex.
#
# Completes the commands, their options and the values of those options
# (formats, report keys, colour modes), period words, timer numbers (with
# their data lines as descriptions) and tags. Numbers and tags come from
# `torvex-cui ls` run on the data directory torvex uses (TORVEX_DIR when set
# and not empty, else $HOME/.torvex/), so they do not depend on how torvex
# shows timers; the data files are never read here.
#
# tag N offers the tags in use that timer N lacks, untag N the tags of timer
# N; start and --tag offer every tag in use. Tags already on the command line
# are not offered again.

# Prints what `torvex-cui ls` prints for torvex's data directory, or nothing.
# For a path to torvex, the torvex-cui beside it is used when there is one.
function __torvex_ls
    set -l cui torvex-cui
    if string match -q -- '*/*' $argv[1]
        set -l beside (string replace -r -- '/[^/]*$' '' $argv[1])/torvex-cui
        if test -x $beside; and not test -d $beside
            set cui $beside
        end
    end
    set -l dir "$TORVEX_DIR"
    if test -z "$dir"
        test -n "$HOME"; or return 0
        set dir (string replace -r -- '/*$' '' $HOME)/.torvex/
    end
    TORVEX_DIR=$dir command $cui ls 2>/dev/null </dev/null
end

# Reads an `ls` listing on standard input and prints one item a line.
#   numbers       "N<tab>data line" for every timer, newest (1) first
#   add ID        tags in use that timer ID lacks (every tag without an ID),
#                 in first-met order
#   remove ID     the tags of timer ID
# Tags follow " # ", separated by single spaces, a tag with a hyphen-minus
# between double quotes; they hold no white space once read back.
function __torvex_parse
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

# Reads the words before the cursor and prints, one a line: the command word
# (or nothing), the option whose value is being completed (or nothing), the
# count of the tags given with --tag, those tags, then the other arguments
# after the command.
function __torvex_state
    set -l words (commandline -opc)
    set -l cmd ''
    set -l value_of ''
    set -l given
    set -l args
    set -l dashes ''
    for w in $words[2..-1]
        if test -n "$dashes"
            # After "--" every word is an argument, also one beginning with "-".
            if test -z "$cmd"
                set cmd $w
            else
                set -a args $w
            end
            continue
        end
        if test -n "$value_of"
            test "$value_of" = --tag; and set -a given $w
            set value_of ''
            continue
        end
        switch $w
            case --tag --at --start --end --by --format --hours --color
                set value_of $w
                continue
            case '--tag=*'
                set -a given (string replace -- --tag= '' $w)
                continue
            case --
                set dashes 1
                continue
            case '-*'
                continue
        end
        if test -z "$cmd"
            set cmd $w
        else
            set -a args $w
        end
    end
    printf '%s\n' "$cmd" "$value_of" (count $given) $given $args
end

# True when no command word has been given yet and no option value is due.
function __torvex_no_command
    set -l s (__torvex_state)
    test -z "$s[1]"; and test -z "$s[2]"
end

# True when the word being completed is free: no option value is due.
function __torvex_free
    set -l s (__torvex_state)
    test -z "$s[2]"
end

# True when the value of option $argv[1] is being completed, for command
# $argv[2..] when given.
function __torvex_value_of
    set -l s (__torvex_state)
    test "$s[2]" = $argv[1]; or return 1
    test (count $argv) -eq 1; or contains -- "$s[1]" $argv[2..-1]
end

# True when command $argv[1..] is given, no option value is due and no
# argument follows the command yet (outside the tag list of --tag).
function __torvex_first_arg
    set -l s (__torvex_state)
    contains -- "$s[1]" $argv; or return 1
    test -z "$s[2]"; or return 1
    test (count $s) -eq (math $s[3] + 3)
end

# True when command $argv[1..] is given and an option is being typed.
function __torvex_option_of
    set -l s (__torvex_state)
    contains -- "$s[1]" $argv
end

# The tags to offer where a tag is due, else nothing.
function __torvex_tags
    set -l s (__torvex_state)
    test -z "$s[2]"; or return 0
    set -l cmd $s[1]
    set -l given
    set -l args
    test $s[3] -gt 0; and set given $s[4..(math $s[3] + 3)]
    test (count $s) -gt (math $s[3] + 3); and set args $s[(math $s[3] + 4)..-1]
    set -l mode ''
    set -l id ''
    switch $cmd
        case start
            set mode add
            set -a given $args
        case tag untag
            if test (count $args) -gt 0
                set mode add
                test $cmd = untag; and set mode remove
                # The number as the tool reads it: digits, optional plus sign.
                set id (string match -r -- '^\+?0*([0-9]{1,18})$' $args[1])[2]
                set -a given $args[2..-1]
            end
    end
    test -n "$mode"; or return 0
    set -l words (commandline -opc)
    for t in (__torvex_ls $words[1] | __torvex_parse $mode "$id")
        contains -- $t $given; or printf '%s\n' $t
    end
end

# Every tag in use but those given with --tag already, for the value of --tag.
function __torvex_all_tags
    set -l s (__torvex_state)
    set -l given
    test $s[3] -gt 0; and set given $s[4..(math $s[3] + 3)]
    set -l words (commandline -opc)
    for t in (__torvex_ls $words[1] | __torvex_parse add '')
        contains -- $t $given; or printf '%s\n' $t
    end
end

function __torvex_numbers
    set -l words (commandline -opc)
    __torvex_ls $words[1] | __torvex_parse numbers
end

# The report keys not chosen yet, each after those chosen before the cursor.
function __torvex_keys
    set -l cur (string replace -r -- '^--by=' '' (commandline -ct))
    set -l prefix ''
    set -l chosen
    if string match -q -- '*,*' $cur
        set prefix (string replace -r -- ',[^,]*$' ',' $cur)
        set chosen (string split , -- $prefix)
    end
    for k in day week month tag
        contains -- $k $chosen; or printf '%s\n' $prefix$k
    end
end

complete -c torvex -f

# Commands.
complete -c torvex -n __torvex_no_command -a status -d 'Show the running timer and today\'s total'
complete -c torvex -n __torvex_no_command -a start -d 'Start a timer with tags, stopping the running one'
complete -c torvex -n __torvex_no_command -a stop -d 'Stop the running timer'
complete -c torvex -n __torvex_no_command -a add -d 'Add a finished timer at its place in time'
complete -c torvex -n __torvex_no_command -a continue -d 'Start a new timer with the tags of another'
complete -c torvex -n __torvex_no_command -a tag -d 'Add tags to a timer'
complete -c torvex -n __torvex_no_command -a untag -d 'Remove tags from a timer'
complete -c torvex -n __torvex_no_command -a log -d 'List the timers of a period'
complete -c torvex -n __torvex_no_command -a edit -d 'Change the start or end of a timer'
complete -c torvex -n __torvex_no_command -a delete -d 'Remove a timer'
complete -c torvex -n __torvex_no_command -a check -d 'Report what makes the data unsafe'
complete -c torvex -n __torvex_no_command -a report -d 'Show where the time went'
complete -c torvex -n __torvex_no_command -a timeline -d 'Draw the days of a period as rows of hours'
complete -c torvex -n __torvex_no_command -a export -d 'Write timers as CSV, JSON, iCalendar or timeclock'
complete -c torvex -n __torvex_no_command -a merge-file -d 'Merge two versions of a month file against their base'
complete -c torvex -n __torvex_no_command -a import -d 'Add the timers of another tracker\'s file or of an export'
complete -c torvex -n __torvex_no_command -a resolve -d 'Fold conflict copies into their month files'
complete -c torvex -n __torvex_no_command -a sync -d 'Sync the month files with a git remote'
complete -c torvex -n __torvex_no_command -a config -d 'Show the settings in force'
complete -c torvex -n __torvex_no_command -a undo -d 'Take back the newest change not undone yet'
complete -c torvex -n __torvex_no_command -a help -d 'Show how to use a command'
complete -c torvex -n '__torvex_first_arg help' -a 'status start stop add continue tag untag log edit delete check report timeline export merge-file import resolve sync config undo help time period'

# Options.
complete -c torvex -n __torvex_free -l help -d 'Show how to use it'
complete -c torvex -n __torvex_no_command -l version -d 'Show the version'
complete -c torvex -n __torvex_free -l color -x -a 'auto always never' -d 'When to use colour'
complete -c torvex -n '__torvex_option_of start stop' -l at -x -d 'The time, instead of now'
complete -c torvex -n '__torvex_option_of add' -l from -x -d 'The start'
complete -c torvex -n '__torvex_option_of add' -l to -x -d 'The end'
complete -c torvex -n '__torvex_option_of add' -l allow-overlap -d 'Add it although it overlaps another timer'
complete -c torvex -n '__torvex_option_of start' -l force -d 'Start anew also when the running timer has these tags'
complete -c torvex -n '__torvex_option_of edit' -l start -x -d 'The new start'
complete -c torvex -n '__torvex_option_of edit' -l end -x -d 'The new end'
complete -c torvex -n '__torvex_option_of stop edit' -l force -d 'Allow a timer longer than 16 hours'
complete -c torvex -n '__torvex_option_of log report timeline export' -l tag -x -a '(__torvex_all_tags)' -d 'Only timers with this tag'
complete -c torvex -n '__torvex_option_of log report export' -l round -x -a '15m 30m 1h' -d 'Round each timer\'s time'
complete -c torvex -n '__torvex_option_of status log check report export' -l no-wait -d 'Read without waiting for the lock'
complete -c torvex -n '__torvex_option_of undo' -l list -d 'Show the changes recorded'
complete -c torvex -n '__torvex_option_of report' -l by -x -a '(__torvex_keys)' -d 'Group by these keys'
complete -c torvex -n '__torvex_option_of report' -l format -x -a 'table csv json html' -d 'Output format'
complete -c torvex -n '__torvex_option_of status' -l format -x -a 'json' -d 'One line for a prompt or a bar, or json'
complete -c torvex -n '__torvex_option_of export' -l format -x -a 'csv json ics timeclock' -d 'Output format'
complete -c torvex -n '__torvex_option_of timeline' -l hours -x -a '0-24 8-18' -d 'The hours across'

# Option values given as a separate word.
complete -c torvex -n '__torvex_value_of --color' -x -a 'auto always never'
complete -c torvex -n '__torvex_value_of --format report' -x -a 'table csv json html'
complete -c torvex -n '__torvex_value_of --format export' -x -a 'csv json ics timeclock'
complete -c torvex -n '__torvex_value_of --format status' -x -a 'json'
complete -c torvex -n '__torvex_value_of --by' -x -a '(__torvex_keys)'
complete -c torvex -n '__torvex_value_of --hours' -x -a '0-24 8-18'
complete -c torvex -n '__torvex_value_of --tag' -x -a '(__torvex_all_tags)'

# Arguments.
complete -c torvex -n '__torvex_first_arg continue tag untag edit delete' -k -a '(__torvex_numbers)'
complete -c torvex -n '__torvex_first_arg log report timeline export' -k -a 'today yesterday week last-week month last-month year last-year all'
complete -c torvex -k -a '(__torvex_tags)'
complete -c torvex -n '__fish_seen_subcommand_from merge-file' -F
complete -c torvex -n '__torvex_option_of sync' -l init -d 'Set the data directory up for sync'
complete -c torvex -n '__torvex_option_of import' -l dry-run -d 'Show what would change, change nothing'
complete -c torvex -n '__torvex_first_arg import' -x -a 'watson timeclock csv json'
complete -c torvex -n '__fish_seen_subcommand_from import' -F
