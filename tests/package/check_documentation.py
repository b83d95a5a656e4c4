#!/usr/bin/env python3
"""Checks that the manual page and the bash completion agree with quillon's own --help.

- The manual page renders through man(1) without a warning.
- The long options of `quillon --help` and `quillon COMMAND --help` are exactly the options the
  manual page's OPTIONS section describes.
- The completion is registered for quillon, completes the commands, offers exactly each command's
  options (those of its --help, and the ones every command takes), the values --help lists for
  --format and --backup, and archive names only where an archive is expected.

Usage: check_documentation.py --quillon EXE --man PAGE --completion FILE
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

COMMANDS = ["plugins", "list", "rename", "fix-names", "edit"]
# Options of the top level that every command also takes after it.
SHARED = {"--plugin-dir", "--verbose", "--code-page"}

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def help_text(quillon, *command):
    result = subprocess.run([quillon, *command, "--help"], capture_output=True, text=True, check=False)
    check(result.returncode == 0, f"quillon {' '.join(command)} --help exited with {result.returncode}")
    return result.stdout


def long_options(help_output):
    """The long options of the option lines of a --help text ("  -h,--help   ...")."""
    return set(re.findall(r"^  (?:-[A-Za-z],)?(--[a-z][a-z0-9-]*)", help_output, re.MULTILINE))


def option_values(help_output, option):
    """The values --help lists for an option: "--format TEXT:{lzh,zip}" gives ["lzh", "zip"]."""
    match = re.search(rf"^  {re.escape(option)} \S*:\{{([^}}]*)\}}", help_output, re.MULTILINE)
    return match.group(1).split(",") if match else []


def rendered_manual(page):
    environment = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80", MAN_KEEP_FORMATTING="")
    result = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True,
                            env=environment, check=False)
    check(result.returncode == 0 and result.stderr == "",
          f"man --warnings -l {page} exited with {result.returncode}: {result.stderr.strip()}")
    return result.stdout


def manual_options(text):
    """The options the OPTIONS section describes: the tags of its entries."""
    section = re.search(r"^OPTIONS\n(.*?)^\S", text, re.MULTILINE | re.DOTALL)
    check(section is not None, "the manual page has no OPTIONS section")
    if section is None:
        return set()
    tags = re.findall(r"^ {7}(?:-[A-Za-z], )?(--[a-z][a-z0-9-]*)", section.group(1), re.MULTILINE)
    return set(tags)


def completions(completion_file, words, directory):
    """What the completion function offers for the words, the last being completed."""
    script = f"""
source {shlex_quote(completion_file)}
registration=$(complete -p quillon) || exit 3
function=${{registration#*-F }}
function=${{function%% *}}
COMP_WORDS=({' '.join(shlex_quote(word) for word in words)})
COMP_CWORD={len(words) - 1}
COMP_LINE="${{COMP_WORDS[*]}}"
COMP_POINT=${{#COMP_LINE}}
"$function" quillon "${{COMP_WORDS[COMP_CWORD]}}" "${{COMP_WORDS[COMP_CWORD-1]}}"
printf '%s\\n' "${{COMPREPLY[@]}}"
"""
    result = subprocess.run(["bash", "--norc", "--noprofile", "-c", script], capture_output=True, text=True,
                            cwd=directory, check=False)
    check(result.returncode == 0, f"completing {words}: bash exited with {result.returncode}: {result.stderr}")
    return sorted(line for line in result.stdout.split("\n") if line)


def shlex_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quillon", required=True)
    parser.add_argument("--man", required=True)
    parser.add_argument("--completion", required=True)
    arguments = parser.parse_args()

    top_help = help_text(arguments.quillon)
    command_help = {command: help_text(arguments.quillon, command) for command in COMMANDS}
    top_options = long_options(top_help)
    command_options = {command: long_options(text) for command, text in command_help.items()}
    all_options = top_options.union(*command_options.values())
    check(SHARED <= top_options, f"quillon --help lacks {sorted(SHARED - top_options)}")
    check("--json" in command_options["list"] and "--sed" in command_options["rename"],
          "the options of the commands were not found in their --help")

    # The manual page.
    documented = manual_options(rendered_manual(arguments.man))
    check(all_options - documented == set(),
          f"options of --help missing from the manual page: {sorted(all_options - documented)}")
    check(documented - all_options == set(),
          f"options in the manual page that --help does not show: {sorted(documented - all_options)}")

    # The completion.
    with tempfile.TemporaryDirectory() as directory:
        for name in ["photos.zip", "OLD.LZH", "old.lha", "notes.txt"]:
            open(os.path.join(directory, name), "wb").close()
        os.mkdir(os.path.join(directory, "sub"))
        completion = os.path.abspath(arguments.completion)
        registered = subprocess.run(["bash", "--norc", "-c", f"source {shlex_quote(completion)}; complete -p quillon"],
                                    capture_output=True, text=True, check=False)
        check(re.fullmatch(r"complete .*-F \S+ quillon\n", registered.stdout) is not None,
              f"the completion is not registered for quillon: {registered.stdout!r} {registered.stderr!r}")

        cases = [
            (["quillon", "re"], ["rename"]),
            (["quillon", ""], sorted(COMMANDS)),
            (["quillon", "--plugin-dir", "x", "l"], ["list"]),
            (["quillon", "--"], sorted(top_options)),
            (["quillon", "list", "--format", ""], sorted(option_values(command_help["list"], "--format"))),
            (["quillon", "rename", "--backup", ""], sorted(option_values(command_help["rename"], "--backup"))),
            (["quillon", "rename", "--format", "z"], ["zip"]),
            (["quillon", "--code-page", "sh"], ["shift_jis"]),
            (["quillon", "--code-page", "cp932", "l"], ["list"]),
            (["quillon", "list", ""], sorted(["photos.zip", "OLD.LZH", "old.lha", "sub"])),
            (["quillon", "rename", "--json", "p"], ["photos.zip"]),
            (["quillon", "fix-names", "--normalize", ""], sorted(option_values(command_help["fix-names"], "--normalize"))),
            (["quillon", "edit", "--dry-run", "O"], ["OLD.LZH"]),
        ]
        for command in COMMANDS:
            cases.append((["quillon", command, "--"], sorted(command_options[command] | SHARED)))
        for words, expected in cases:
            got = completions(completion, words, directory)
            check(got == expected, f"completing {words[1:]}: got {got}, expected {expected}")
        check(len(option_values(command_help["rename"], "--backup")) == 3,
              "rename --help does not list the values of --backup")

    for failure in failures:
        print(f"FAIL: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
