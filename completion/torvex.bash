# bash completion for torvex                               -*- shell-script -*-
#
# Completes the commands, their options and the values of those options
# (formats, report keys, colour modes), period words, timer numbers and tags.
# Numbers and tags come from `torvex-cui ls` run on the data directory torvex
# uses (TORVEX_DIR when set and not empty, else $HOME/.torvex/), so they do
# not depend on how torvex shows timers; the data files are never read here.
#
# tag N offers the tags in use that timer N lacks, untag N the tags of timer
# N; start and --tag offer every tag in use. Tags already on the command line
# are not offered again.

# Prints what `torvex-cui ls` prints for torvex's data directory, or nothing.
# $1 is the command being completed: for a path to torvex, the torvex-cui
# beside it is used when there is one, else torvex-cui from PATH.
_torvex_ls() {
  local cui=torvex-cui dir=${TORVEX_DIR-}
  [[ $1 == */* && -x ${1%/*}/torvex-cui && ! -d ${1%/*}/torvex-cui ]] && cui=${1%/*}/torvex-cui
  if [[ -z $dir ]]; then
    [[ -n ${HOME-} ]] || return 0
    dir=${HOME%/}/.torvex/
  fi
  TORVEX_DIR=$dir command "$cui" ls 2>/dev/null </dev/null
}

# Reads an `ls` listing on standard input and prints one item a line.
#   numbers       every timer number, newest (1) first
#   add ID        tags in use that timer ID lacks (every tag without an ID),
#                 in first-met order
#   remove ID     the tags of timer ID
# The listing writes a timer's tags after " # ", separated by single spaces, a
# tag with a hyphen-minus between double quotes. Tags hold no white space once
# read back, so a split at spaces and stripping the quotes at both ends gives
# each tag as the tools hold it.
_torvex_parse() {
  awk -v mode="$1" -v id="${2-}" '
    /^@[0-9]+: / {
      colon = index($0, ": ")
      n = substr($0, 2, colon - 2)
      if (mode == "numbers") { nums[++count] = n; next }
      line = substr($0, colon + 2)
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
}

# Splits the line up to the cursor into words the way the shell reads them.
# Sets _torvex_words (quotes and backslashes removed; the last element is the
# word under the cursor) and _torvex_keep: the leading part of that word
# (unquoted) that readline does not replace, either the text before an open
# quote or up to a word-break character such as ":" or "=". Sets
# _torvex_quote to the open quote character, if any.
_torvex_split() {
  local line=$1 breaks=${COMP_WORDBREAKS- \"\'><=;|&(:}
  local c q='' esc='' val='' keep='' qkeep='' started='' i
  _torvex_words=()
  for ((i = 0; i < ${#line}; i++)); do
    c=${line:i:1}
    if [[ -n $esc ]]; then
      esc=''
      [[ $q == '"' && $c != [\"\\\$\`] ]] && val+="\\"
      [[ $c == $'\n' && -z $q ]] || val+=$c
      started=1
    elif [[ $q == "'" ]]; then
      if [[ $c == "'" ]]; then q=''; else val+=$c; fi
    elif [[ $c == "\\" ]]; then
      esc=1
      started=1
    elif [[ $q == '"' ]]; then
      if [[ $c == '"' ]]; then q=''; else val+=$c; fi
    elif [[ $c == [\"\'] ]]; then
      q=$c
      qkeep=$val
      started=1
    elif [[ $c == [[:blank:]] || $c == $'\n' ]]; then
      if [[ -n $started ]]; then _torvex_words+=("$val"); fi
      val='' keep='' qkeep='' started=''
    else
      val+=$c
      started=1
      [[ $breaks == *"$c"* ]] && keep=$val
    fi
  done
  _torvex_words+=("$val")
  _torvex_quote=$q
  [[ -n $q ]] && keep=$qkeep
  _torvex_keep=$keep
}

# Adds to COMPREPLY each argument that begins with the word under the cursor,
# written so that the shell reads it back unchanged.
_torvex_offer() {
  local cur=${_torvex_words[-1]} keep=$_torvex_keep q=$_torvex_quote
  local v rest
  for v; do
    [[ $v == "$cur"* ]] || continue
    rest=${v:${#keep}}
    case $q in
      "'") rest=${rest//\'/\'\\\'\'} ;;
      '"') rest=${rest//\\/\\\\}; rest=${rest//\"/\\\"}; rest=${rest//\$/\\\$}
           rest=${rest//\`/\\\`} ;;
      *)
        printf -v rest '%q' "$rest"
        [[ $rest == "''" ]] && rest=''
        # A comma is special only between braces, which stay escaped.
        rest=${rest//\\,/,}
        ;;
    esac
    COMPREPLY+=("$rest")
  done
}

# The options of command $1 (of torvex itself when empty), one a word. Every
# command takes --help and --color.
_torvex_options() {
  case $1 in
    '') echo --help --version --color ;;
    status) echo --format --no-wait --help --color ;;
    add) echo --from --to --allow-overlap --help --color ;;
    start | stop) echo --at --force --help --color ;;
    check) echo --no-wait --help --color ;;
    log) echo --tag --round --no-wait --help --color ;;
    edit) echo --start --end --force --help --color ;;
    report) echo --by --tag --format --round --no-wait --help --color ;;
    timeline) echo --tag --hours --help --color ;;
    export) echo --tag --format --round --no-wait --help --color ;;
    import) echo --dry-run --help --color ;;
    sync) echo --init --help --color ;;
    undo) echo --list --help --color ;;
    *) echo --help --color ;;
  esac
}

_torvex() {
  local line
  COMPREPLY=()
  if [[ -n ${COMP_LINE-} ]]; then
    line=${COMP_LINE:0:${COMP_POINT:-${#COMP_LINE}}}
  else
    local IFS=' '
    line="${COMP_WORDS[*]:0:COMP_CWORD+1}"
  fi
  local -a _torvex_words
  local _torvex_keep _torvex_quote
  _torvex_split "$line"
  local cword=$((${#_torvex_words[@]} - 1))
  local -a words=("${_torvex_words[@]}")
  local cur=${words[cword]}

  # The command word, the arguments after it, the tags given with --tag, and
  # the option whose value the word under the cursor is.
  local cmd='' value_of='' dashes='' w i
  local -a args=() given=()
  for ((i = 1; i < cword; i++)); do
    w=${words[i]}
    if [[ -n $dashes ]]; then
      # After "--" every word is an argument, also one that begins with "-".
      if [[ -z $cmd ]]; then cmd=$w; else args+=("$w"); fi
      continue
    fi
    if [[ -n $value_of ]]; then
      [[ $value_of == --tag ]] && given+=("$w")
      value_of=''
      continue
    fi
    case $w in
      --tag | --at | --start | --end | --from | --to | --by | --format | --hours | --round | --color)
        value_of=$w
        continue
        ;;
      --tag=*) given+=("${w#--tag=}"); continue ;;
      --) dashes=1; continue ;;
      -*) continue ;;
    esac
    if [[ -z $cmd ]]; then cmd=$w; else args+=("$w"); fi
  done
  if [[ -z $value_of && -z $dashes && $cur == --*=* ]]; then
    value_of=${cur%%=*}
  fi

  local listing
  local -a items offer
  if [[ -n $value_of ]]; then
    case $value_of in
      --color) items=(auto always never) ;;
      --hours) items=(0-24 8-18) ;;
      --format)
        if [[ $cmd == export ]]; then
          items=(csv json ics timeclock)
        elif [[ $cmd == status ]]; then
          items=(json)
        else
          items=(table csv json html)
        fi
        ;;
      --by)
        # A comma-separated list: complete the key after the last comma.
        local done_keys=${cur#--by=} k
        local prefix=''
        if [[ $done_keys == *,* ]]; then prefix=${done_keys%,*},; fi
        [[ $cur == --by=* ]] && prefix=--by=$prefix
        for k in day week month tag; do
          [[ ,$done_keys, == *,"$k",* ]] || items+=("$prefix$k")
        done
        compopt -o nospace 2>/dev/null
        ;;
      --tag)
        # Every tag in use but those given with --tag already.
        listing=$(_torvex_ls "${words[0]}")
        local t g
        while IFS= read -r t; do
          for g in "${given[@]}"; do [[ $g == "$t" ]] && continue 2; done
          items+=("$t")
        done < <(_torvex_parse add '' <<<"$listing")
        ;;
    esac
    if [[ $cur == --*=* && $value_of != --by ]]; then
      local -a prefixed=()
      for w in "${items[@]}"; do prefixed+=("$value_of=$w"); done
      items=("${prefixed[@]}")
    fi
    _torvex_offer "${items[@]}"
    return 0
  fi

  if [[ $cur == -* && -z $dashes ]]; then
    read -ra items <<<"$(_torvex_options "$cmd")"
    _torvex_offer "${items[@]}"
    return 0
  fi

  local -a commands=(status start stop add continue tag untag log edit delete check report
    timeline export merge-file import resolve sync config undo help)
  if [[ -z $cmd ]]; then
    _torvex_offer "${commands[@]}"
    return 0
  fi

  local mode='' id=''
  case $cmd in
    start) mode=add ;;
    tag | untag)
      if ((${#args[@]} > 0)); then
        mode=add
        [[ $cmd == untag ]] && mode=remove
        # The number as the tool reads it: decimal digits, optional plus sign.
        local digits=${args[0]#+}
        [[ $digits =~ ^[0-9]{1,18}$ ]] && id=$((10#$digits))
        given+=("${args[@]:1}")
      fi
      ;;
  esac
  if [[ -n $mode ]]; then
    [[ $cmd == start ]] && given+=("${args[@]}")
    listing=$(_torvex_ls "${words[0]}")
    mapfile -t items < <(_torvex_parse "$mode" "$id" <<<"$listing")
    local t g seen_it
    for t in "${items[@]}"; do
      seen_it=''
      for g in "${given[@]}"; do
        [[ $g == "$t" ]] && seen_it=1 && break
      done
      [[ -n $seen_it ]] || offer+=("$t")
    done
    _torvex_offer "${offer[@]}"
    return 0
  fi

  if [[ $cmd == import ]]; then
    # FORMAT, then a file name.
    if ((${#args[@]} == 0)); then
      _torvex_offer watson timeclock csv json
    elif ((${#args[@]} == 1)); then
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
    return 0
  fi
  if [[ $cmd == merge-file ]]; then
    # BASE OURS THEIRS: file names.
    ((${#args[@]} < 3)) || return 0
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    return 0
  fi
  ((${#args[@]} == 0)) || return 0
  case $cmd in
    continue | tag | untag | edit | delete)
      listing=$(_torvex_ls "${words[0]}")
      mapfile -t items < <(_torvex_parse numbers <<<"$listing")
      compopt -o nosort 2>/dev/null
      _torvex_offer "${items[@]}"
      ;;
    log | report | timeline | export)
      _torvex_offer today yesterday week last-week month last-month year last-year all
      ;;
    help) _torvex_offer "${commands[@]}" time period ;;
  esac
  return 0
}

complete -F _torvex torvex
