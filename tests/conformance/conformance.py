#!/usr/bin/env python3
"""The conformance suite: each art file of art/ shown through the door to
real terminal programs, and each one's screen compared cell by cell
(character, foreground, background) with the door's own local screen, the
PC's rendering.

  conformance.py DOOR [--only FILE] [--terminals tmux80,pyte,...] [--table]

Terminals: tmux80, tmux132 (telnet in a UTF-8 tmux pane), cp437 (telnet in
a code page 437 terminal on a pty), pyte (the pyte emulator on the socket,
UTF-8) and xtermjs (the call page in headless chromium, on a ws-listen
line). A departure known and explained in README.md's table is expected;
any other difference, or a known one that has gone, fails the run.
"""
import argparse
import concurrent.futures
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
WAIT_S = 30
PROMPT = "Press [Any Key] To Continue"

# The PC's glyphs for the bytes Python's code page 437 leaves as controls.
LOW = "\u0000☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼"
GLYPHS = [LOW[b] if b < 32 else "⌂" if b == 127 else bytes([b]).decode("cp437") for b in range(256)]
# ANSI colour order to the PC's.
ANSI_TO_PC = [0, 4, 2, 6, 1, 5, 3, 7]


def glyph(ch):
    return " " if ch in ("\0", "") else ch


# ---- the door ---------------------------------------------------------------

DOOR_SYS = ["COM1:", "38400", "8", "1", "38400", "Y", "Y", "N", "Y", "Ada Caller", "Springfield", "555-0100",
            "555-0199", "HIDDEN", "100", "7", "01/02/24", "0", "60", "GR", "23", "Y", "1,2,3", "1", "12/31/99",
            "0", "Z", "3", "4", "0", "0", "Nothing", "X", "X", "Grace Hopper", "X", "X", "X", "X", "X", "14",
            "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0"]


def crlf(lines):
    return "".join(line + "\r\n" for line in lines).encode()


class Door:
    """The door on a board of one article, the art file, its caller's line
    waiting on a loopback port; its local screen on the scripted console."""

    def __init__(self, door, art, line):
        self.dir = tempfile.mkdtemp(prefix="tomehall-conform-")
        os.makedirs(os.path.join(self.dir, "PUB1"))
        with open(os.path.join(self.dir, "TOMEHALL.CFG"), "wb") as f:
            f.write(crlf([".", "Conformance Board", "4", "3F8", "-", "-", "-", "", "", "Art", "PUB1", "NO", ""]))
        with open(os.path.join(self.dir, "DOOR.SYS"), "wb") as f:
            f.write(crlf(DOOR_SYS))
        with open(os.path.join(self.dir, "PUB1", "TOMEHALL.TOC"), "wb") as f:
            f.write(crlf(["ISSUE1.ZIP", "", "Art", "The corpus", "ART   The art"]))
        shutil.copy(art, os.path.join(self.dir, "PUB1", "ART"))
        self.screen_path = os.path.join(self.dir, "screen")
        self.err_path = os.path.join(self.dir, "door.err")
        keys_r, self.keys_w = os.pipe()
        env = dict(os.environ, TOMEHALL_COM1=line,
                   TOMEHALL_CONSOLE="script:keys=%d,screen=%s" % (keys_r, self.screen_path))
        env.pop("TOMEHALL_CLOCK", None)
        with open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen([door, "TOMEHALL.CFG"], cwd=self.dir, env=env, stdin=subprocess.DEVNULL,
                                         stdout=err, stderr=err, pass_fds=(keys_r,), start_new_session=True)
        os.close(keys_r)

    def port(self):
        deadline = time.time() + WAIT_S
        while time.time() < deadline:
            m = re.search(r"(?:waiting for a caller on 127\.0\.0\.1:|ws://127\.0\.0\.1:)(\d+)", self.errors())
            if m:
                return int(m.group(1))
            if self.proc.poll() is not None:
                break
            time.sleep(0.02)
        raise RuntimeError("the door did not listen: " + self.errors())

    def errors(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def screen(self):
        """The local screen: (cells, blink), cells a list of rows of
        (glyph, foreground, background); None before the first frame."""
        try:
            with open(self.screen_path, "rb") as f:
                data = f.read()
        except FileNotFoundError:
            return None
        if len(data) != 36 + 4000 or data[:8] != b"THSCREEN":
            return None
        blink = struct.unpack_from("<i", data, 32)[0]
        rows = []
        for r in range(25):
            row = []
            for c in range(80):
                ch, attr = data[36 + (r * 80 + c) * 2], data[37 + (r * 80 + c) * 2]
                bg = attr >> 4 if not blink else (attr >> 4) & 7
                row.append((glyph(GLYPHS[ch]), attr & 15, bg))
            rows.append(row)
        return rows

    def close(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        os.close(self.keys_w)
        shutil.rmtree(self.dir, ignore_errors=True)


# ---- colours as terminals give them -------------------------------------------

class Pen:
    """SGR state as a terminal keeps it, read as the PC's colours."""

    def __init__(self):
        self.reset()

    def reset(self):
        self.fg = self.bg = None  # None: the default; else 0-15 in ANSI order
        self.bold = self.reverse = False

    def apply(self, params):
        codes = [int(p) if p else 0 for p in params.split(";")] if params else [0]
        i = 0
        while i < len(codes):
            c = codes[i]
            if c == 0:
                self.reset()
            elif c == 1:
                self.bold = True
            elif c == 22:
                self.bold = False
            elif c == 7:
                self.reverse = True
            elif c == 27:
                self.reverse = False
            elif 30 <= c <= 37:
                self.fg = c - 30
            elif c == 39:
                self.fg = None
            elif 40 <= c <= 47:
                self.bg = c - 40
            elif c == 49:
                self.bg = None
            elif 90 <= c <= 97:
                self.fg = c - 90 + 8
            elif 100 <= c <= 107:
                self.bg = c - 100 + 8
            elif c in (38, 48) and i + 2 < len(codes) and codes[i + 1] == 5:
                if c == 38:
                    self.fg = codes[i + 2]
                else:
                    self.bg = codes[i + 2]
                i += 2
            i += 1

    def colours(self):
        return pc_colours(self.fg, self.bg, self.bold, self.reverse)


def pc_colours(fg, bg, bold, reverse):
    """ANSI indexes (None for the default) to the PC's (foreground, background)."""
    def pc(index, default):
        if index is None:
            return default
        return ANSI_TO_PC[index & 7] + (8 if index & 8 else 0)
    f, b = pc(fg, 7), pc(bg, 0)
    if bold and f < 8:
        f += 8
    if reverse:
        f, b = b, f
    return f, b


def parse_tmux(text, columns, rows):
    """capture-pane -e -p output to rows of (glyph, fg, bg)."""
    pen = Pen()
    out = []
    for line in text.split("\n")[:rows]:
        row = []
        i = 0
        while i < len(line):
            m = re.match(r"\x1b\[([0-9;]*)m", line[i:])
            if m:
                pen.apply(m.group(1))
                i += m.end()
                continue
            if line[i] == "\x1b":  # another sequence: skipped
                m = re.match(r"\x1b(\[[0-9;?]*[ -/]*[@-~]|\][^\x07\x1b]*(\x07|\x1b\\)|.)", line[i:])
                i += m.end() if m else 1
                continue
            row.append((glyph(line[i]),) + pen.colours())
            i += 1
        row += [(" ", 7, 0)] * (columns - len(row))
        out.append(row[:columns])
    while len(out) < rows:
        out.append([(" ", 7, 0)] * columns)
    return out


def text_of(cells):
    return "\n".join("".join(c[0] for c in row) for row in cells)


def wait(what, done, timeout=WAIT_S):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = done()
        if value:
            return value
        time.sleep(0.05)
    raise RuntimeError("timed out waiting for " + what)


def settled(door, read):
    """The local screen and the terminal's once both show the prompt after
    the art and neither has changed for a moment."""
    wait("the prompt on the local screen", lambda: (s := door.screen()) and PROMPT in text_of(s))
    last, since = None, time.time()
    deadline = time.time() + WAIT_S
    while time.time() < deadline:
        now = (door.screen(), read())
        if now != last:
            last, since = now, time.time()
        elif PROMPT in text_of(now[1]) and time.time() - since > 0.4:
            return now
        time.sleep(0.1)
    raise RuntimeError("the terminal never showed the prompt:\n" + text_of(last[1]))


# ---- the terminals ------------------------------------------------------------

class Tmux:
    def __init__(self, command, columns, rows, work):
        self.columns, self.rows = columns, rows
        conf = os.path.join(work, "tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g status off\n")
        self.base = ["tmux", "-L", "conform-%d-%s" % (os.getpid(), os.path.basename(work)), "-f", conf]
        self.env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        self.env.pop("TMUX", None)
        subprocess.run(self.base + ["new-session", "-d", "-s", "door", "-x", str(columns), "-y", str(rows), command],
                       env=self.env, check=True)

    def keys(self, *names):
        subprocess.run(self.base + ["send-keys", "-t", "door"] + list(names), env=self.env, check=True)

    def cells(self):
        out = subprocess.run(self.base + ["capture-pane", "-p", "-e", "-N", "-t", "door"], env=self.env,
                             capture_output=True).stdout.decode("utf-8", "replace")
        return parse_tmux(out, self.columns, self.rows)

    def close(self):
        subprocess.run(self.base + ["kill-server"], env=self.env, stderr=subprocess.DEVNULL)


def through_tmux(door_binary, art, columns, rows, cp437):
    door = Door(door_binary, art, "tcp-listen:127.0.0.1:0,telnet,detect")
    term = None
    try:
        telnet = "telnet 127.0.0.1 %d" % door.port()
        if cp437:
            telnet = "python3 %s %s" % (os.path.join(SOURCE, "tests/e2e/cp437_terminal.py"), telnet)
        term = Tmux(telnet, columns, rows, door.dir)
        wait("the article menu", lambda: "[A]utoRead" in text_of(term.cells()))
        term.keys("1", "Enter")
        return settled(door, term.cells)
    finally:
        if term:
            term.close()
        door.close()


PYTE_COLOURS = {name: i for i, name in enumerate(["black", "red", "green", "brown", "blue", "magenta", "cyan", "white"])}


def pyte_index(colour):
    if colour == "default":
        return None
    if colour in PYTE_COLOURS:
        return PYTE_COLOURS[colour]
    if colour.startswith("bright") and colour[6:] in PYTE_COLOURS:
        return PYTE_COLOURS[colour[6:]] + 8
    if colour == "yellow":
        return 3
    raise ValueError("a colour the suite does not know: " + colour)


def through_pyte(door_binary, art):
    import pyte
    door = Door(door_binary, art, "tcp-listen:127.0.0.1:0,utf8")
    screen = pyte.Screen(80, 25)
    stream = pyte.ByteStream(screen)
    try:
        sock = socket.create_connection(("127.0.0.1", door.port()))
        sock.settimeout(0.05)

        def pump():
            try:
                while True:
                    data = sock.recv(65536)
                    if not data:
                        break
                    stream.feed(data)
            except socket.timeout:
                pass

        def cells():
            pump()
            return [[(glyph(screen.buffer[y][x].data),) +
                     pc_colours(pyte_index(screen.buffer[y][x].fg), pyte_index(screen.buffer[y][x].bg),
                                screen.buffer[y][x].bold, screen.buffer[y][x].reverse)
                     for x in range(80)] for y in range(25)]
        wait("the article menu", lambda: "[A]utoRead" in text_of(cells()))
        sock.sendall(b"1\r")
        result = settled(door, cells)
        sock.close()
        return result
    finally:
        door.close()


def through_xtermjs(door_binary, arts):
    """Every file on the call page, in one browser: {art: (local, page)}."""
    doors = {art: Door(door_binary, art, "ws-listen:127.0.0.1:0,utf8") for art in arts}
    nodes = tempfile.mkdtemp(prefix="tomehall-conform-web-")
    web = subprocess.Popen([door_binary, "web", nodes, "--listen", "127.0.0.1:0"], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        port = None
        while port is None:
            line = web.stdout.readline().decode()
            if not line:
                raise RuntimeError("the web server did not start")
            m = re.search(r"https?://[^/]*:(\d+)/", line)
            port = m and int(m.group(1))
        jobs = [{"art": art, "port": d.port()} for art, d in doors.items()]
        browser = subprocess.Popen(["node", os.path.join(HERE, "xterm_cells.mjs"), str(port)], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, env=dict(os.environ, TOMEHALL_SOURCE_DIR=SOURCE))
        browser.stdin.write((json.dumps(jobs) + "\n").encode())
        browser.stdin.flush()
        out = {}
        for line in browser.stdout:
            page = json.loads(line)
            art, door = page["art"], doors[page["art"]]
            if "error" in page:
                out[art] = RuntimeError(page["error"])
            else:
                cells = [[(glyph(ch), *pc_colours(fg, bg, bold, inverse)) for ch, fg, bg, bold, inverse in row]
                         for row in page["cells"]]
                try:
                    out[art] = settled(door, lambda: cells)
                except RuntimeError as e:
                    out[art] = e
            browser.stdin.write((art + "\n").encode())
            browser.stdin.flush()
        browser.stdin.close()
        if browser.wait() != 0:
            raise RuntimeError("the browser's run failed")
        for art in arts:
            out.setdefault(art, RuntimeError("the browser gave no screen"))
        return out
    finally:
        os.killpg(web.pid, signal.SIGTERM)
        web.wait()
        shutil.rmtree(nodes, ignore_errors=True)
        for d in doors.values():
            d.close()


# ---- comparing ------------------------------------------------------------------

ROWS_COMPARED = 23  # the caller's window on the local screen; the two rows below are the sysop's status
BLANKS = (" ", "\u00a0")


def prompt_row(cells):
    for r, row in enumerate(cells):
        if PROMPT in "".join(c[0] for c in row):
            return r
    return None


def same(a, b):
    """A blank shows no foreground: its character and background count."""
    if a[0] in BLANKS and b[0] in BLANKS:
        return a[2] == b[2]
    return a == b


def differences(local, shown, columns):
    """Cells that differ, as (row, column, local cell, terminal cell), and
    any mark the terminal has past column 80. The local window is 23 rows
    high and the terminal's may be taller, where the door's last line end
    scrolls less: rows are matched from the prompt's row up."""
    if prompt_row(local) is None or prompt_row(shown) is None:
        return [(0, 0, "no prompt", None)]
    offset = prompt_row(shown) - prompt_row(local)
    out = []
    for r in range(ROWS_COMPARED):
        if not 0 <= r + offset < len(shown):
            continue
        row = shown[r + offset]
        for c in range(80):
            if not same(local[r][c], row[c]):
                out.append((r, c, local[r][c], row[c]))
        for c in range(80, columns):
            if row[c][0] not in BLANKS:
                out.append((r, c, None, row[c]))
    return out


def describe(diffs, limit=12):
    lines = ["  row %d col %d: PC %r, terminal %r" % d for d in diffs[:limit]]
    if len(diffs) > limit:
        lines.append("  ... %d cells in all" % len(diffs))
    return "\n".join(lines)


# ---- the run ------------------------------------------------------------------------

TERMINALS = {
    "tmux80": ("tmux 80x25", lambda door, art: through_tmux(door, art, 80, 25, False), 80),
    "tmux132": ("tmux 132x50", lambda door, art: through_tmux(door, art, 132, 50, False), 132),
    "cp437": ("code page 437 pty", lambda door, art: through_tmux(door, art, 80, 25, True), 80),
    "pyte": ("pyte", through_pyte, 80),
    "xtermjs": ("xterm.js", None, 80),
}


def known_departures():
    """departures.txt: FILE TERMINAL REASON, a line each."""
    known = {}
    with open(os.path.join(HERE, "departures.txt"), encoding="utf-8") as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                name, terminal, reason = line.rstrip("\n").split(None, 2)
                known[(name, terminal)] = reason
    return known


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("door")
    parser.add_argument("--only", action="append")
    parser.add_argument("--terminals", default=",".join(TERMINALS))
    parser.add_argument("--table", action="store_true", help="print the README's table of the results")
    parser.add_argument("--jobs", type=int, default=3)
    args = parser.parse_args()
    arts = sorted(os.path.join(HERE, "art", n) for n in os.listdir(os.path.join(HERE, "art")) if n.endswith(".ans"))
    if args.only:
        arts = [a for a in arts if os.path.basename(a)[:-4] in args.only]
    terminals = args.terminals.split(",")
    missing = [p for p in ("tmux", "telnet", "node") if not shutil.which(p)]
    try:
        import pyte  # noqa: F401
    except ImportError:
        missing.append("python3-pyte")
    if missing:
        print("conformance: not run, missing " + ", ".join(missing))
        return 77  # skipped
    results = {}
    with concurrent.futures.ThreadPoolExecutor(args.jobs + 1) as pool:
        futures = {}
        if "xtermjs" in terminals:
            futures[pool.submit(through_xtermjs, args.door, arts)] = None
        for terminal in terminals:
            if terminal == "xtermjs":
                continue
            for art in arts:
                futures[pool.submit(TERMINALS[terminal][1], args.door, art)] = (art, terminal)
        for future in concurrent.futures.as_completed(futures):
            key = futures[future]
            try:
                value = future.result()
            except Exception as e:  # reported per file below
                value = e
            if key is None:
                if isinstance(value, Exception):
                    for art in arts:
                        results[(art, "xtermjs")] = value
                else:
                    for art, v in value.items():
                        results[(art, "xtermjs")] = v
            else:
                results[key] = value
    known = known_departures()
    failed = False
    table = {}
    for (art, terminal), value in sorted(results.items()):
        name = os.path.basename(art)[:-4]
        if isinstance(value, Exception):
            print("FAIL %s on %s: %s" % (name, terminal, value))
            failed = True
            table[(name, terminal)] = "error"
            continue
        local, shown = value
        diffs = differences(local, shown, TERMINALS[terminal][2])
        reason = known.get((name, terminal))
        every = known.get(("*", terminal))  # the terminal's own limit, on whatever file
        if diffs and not reason and not every:
            print("FAIL %s on %s: %d cells differ\n%s" % (name, terminal, len(diffs), describe(diffs)))
            failed = True
        elif not diffs and reason:
            print("FAIL %s on %s: listed as a departure, but every cell is equal now" % (name, terminal))
            failed = True
        else:
            print("ok   %s on %s%s" % (name, terminal, " (departure: %d cells)" % len(diffs) if diffs else ""))
        table[(name, terminal)] = "%d cells differ" % len(diffs) if diffs else "equal"
    if args.table:
        print("\n| file | " + " | ".join(TERMINALS[t][0] for t in terminals) + " |")
        print("|---|" + "---|" * len(terminals))
        for art in arts:
            name = os.path.basename(art)[:-4]
            print("| %s | " % name + " | ".join(table.get((name, t), "-") for t in terminals) + " |")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
