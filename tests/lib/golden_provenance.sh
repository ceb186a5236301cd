#!/usr/bin/env bash
# golden_provenance.sh ROOT
# Every golden under ROOT says where it came from. A golden is a `.txt` file other than
# CMakeLists.txt; its folder is a golden folder, found here, never listed by hand, and so is any
# folder holding a DERIVATION.md or a RECORDED.md. End-to-end case folders (those holding a `cmd`)
# are left to their own check, which reads the case's manifest as a whole.
# In a golden folder each golden has a section headed "## NAME" (the golden's file name) in the
# folder's DERIVATION.md, worked out by hand from the rules, or in its RECORDED.md, recorded from
# the program and then checked by hand. A section must hold text: headings of a lower level
# ("### ...") inside it are not text.
# A section whose text is a placeholder (a line holding TODO, TBD or FIXME) says nothing yet. A
# golden folder holds its goldens, their manifests and the models they come from (`.tvn`): a file
# of any other suffix would be a golden no heading can name. A golden or a manifest is a file of
# its own, never a symbolic link (its text would be another's, or outside the tree).
# Names every golden that says neither or both, every heading that names no golden of the folder
# or comes twice, every section without text or with a placeholder, every other file and every
# link; exits 1 if there is one.
set -u
root=${1:?the tests folder}
if [ ! -d "$root" ]; then
  echo "$root: no such folder"
  exit 1
fi
fail=0
# A heading line of any level, as the manifests' markup reads it.
subheading='^ {0,3}#+([[:space:]]|$)'
# A placeholder in place of the text.
placeholder='(^|[^[:alnum:]_])(TODO|TBD|FIXME)([^[:alnum:]_]|$)'

# One golden folder.
check_folder() {
  local dir=$1 manifest heading text line golden name derived recorded file
  local -A seen=()
  for file in "$dir"/* "$dir"/.[!.]*; do
    [ -e "$file" ] || [ -L "$file" ] || continue
    [ -d "$file" ] && [ ! -L "$file" ] && continue
    name=${file##*/}
    if [ -L "$file" ]; then
      echo "$dir: $name is a symbolic link: a golden and its manifest are files of their own"
      fail=1
    elif [[ $name != *.txt && $name != *.tvn && $name != DERIVATION.md && $name != RECORDED.md ]]; then
      echo "$dir: $name is no .txt golden, manifest or .tvn model: a golden is a .txt file"
      fail=1
    fi
  done
  for manifest in DERIVATION.md RECORDED.md; do
    [ -f "$dir/$manifest" ] && [ ! -L "$dir/$manifest" ] || continue
    heading='' text=0
    # A section ends at the next heading of its level or at the end of the file; the sentinel
    # closes the last.
    while IFS= read -r line || [ -n "$line" ]; do
      if [[ $line == '## '* || $line == $'\x1f' ]]; then
        if [ -n "$heading" ] && [ $text = 0 ]; then
          echo "$dir/$manifest: the section of $heading says nothing"
          fail=1
        fi
        [ "$line" = $'\x1f' ] && break
        heading=${line#'## '} text=0
        if [ ! -f "$dir/$heading" ] || [[ $heading != *.txt ]]; then
          echo "$dir/$manifest: heading names no golden of the folder: $heading"
          fail=1
        elif [ -n "${seen[$manifest/$heading]+x}" ]; then
          echo "$dir/$manifest: $heading has two sections"
          fail=1
        fi
        seen[$manifest/$heading]=1
      elif [ -n "$heading" ] && [[ $line =~ $placeholder ]]; then
        echo "$dir/$manifest: the section of $heading holds a placeholder: $line"
        fail=1
      elif [ -n "$heading" ] && [[ $line =~ [^[:space:]] ]] && [[ ! $line =~ $subheading ]]; then
        text=1
      fi
    done < <(cat "$dir/$manifest"; printf '\n\x1f\n')
  done
  for golden in "$dir"/*.txt; do
    [ -f "$golden" ] && [ ! -L "$golden" ] || continue
    name=${golden##*/}
    [ "$name" = CMakeLists.txt ] && continue
    derived=${seen[DERIVATION.md/$name]+x} recorded=${seen[RECORDED.md/$name]+x}
    if [ -z "$derived" ] && [ -z "$recorded" ]; then
      echo "$dir: neither DERIVATION.md nor RECORDED.md says where $name came from"
      fail=1
    elif [ -n "$derived" ] && [ -n "$recorded" ]; then
      echo "$dir: $name is in both DERIVATION.md and RECORDED.md; keep the one that holds"
      fail=1
    fi
  done
}

# Every folder holding a golden or a manifest, in the same order on every file system.
while IFS= read -r dir; do
  [ -e "$dir/cmd" ] && continue
  check_folder "$dir"
done < <(find "$root" \( -type f -o -type l \) \( \( -name '*.txt' ! -name CMakeLists.txt \) \
  -o -name DERIVATION.md -o -name RECORDED.md \) -printf '%h\n' | LC_ALL=C sort -u)
exit $fail
