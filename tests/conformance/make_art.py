#!/usr/bin/env python3
# Writes the conformance corpus into art/: small ANSI files, each made to
# exercise one thing a caller's terminal must draw as the PC's screen does.
# The files are kept in the repository; run this again after changing one.
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
ESC = b"\x1b["
MARK = b"[ANSIART]"
ACTED_ON = (0x00, 0x07, 0x08, 0x09, 0x0A, 0x0C, 0x0D, 0x1A, 0x1B)  # the door shows a file that starts so as art, without pauses


def sgr(*codes):
    return ESC + ";".join(str(c) for c in codes).encode() + b"m"


def sauce(body, title, ice=False, comments=(), lines=20):
    """body with a SAUCE record (and its comment block) after a Ctrl-Z."""
    def field(text, size):
        return text.encode("cp437")[:size].ljust(size, b" ")
    record = b"SAUCE00" + field(title, 35) + field("Tome Hall", 20) + field("Conformance", 20)
    record += b"20270103" + struct.pack("<I", len(body)) + bytes([1, 1])
    record += struct.pack("<HHHH", 80, lines, 0, 0) + bytes([len(comments), 1 if ice else 0])
    record += b"IBM VGA".ljust(22, b"\0")
    assert len(record) == 128
    block = b"COMNT" + b"".join(field(c, 64) for c in comments) if comments else b""
    return body + b"\x1a" + block + record


def at(row, column):
    return ESC + b"%d;%dH" % (row, column)


def art():
    files = {}

    files["cursor_position"] = MARK + b"\r\n" + b"".join(
        at(r, c) + sgr(0, 30 + r % 8 if r % 8 else 37) + b"R%dC%d" % (r, c)
        for r, c in [(2, 1), (3, 10), (5, 40), (8, 70), (12, 75), (15, 1), (18, 33), (20, 60)]) + sgr(0)

    files["cursor_relative"] = MARK + b"\r\n" + at(10, 40) + b"X" + ESC + b"3A" + b"up3" + ESC + b"5B" + b"down5" \
        + ESC + b"12D" + b"back12" + ESC + b"2C" + b"fwd2" + ESC + b"A" + b"u" + ESC + b"B" + b"d" \
        + ESC + b"C" + b"f" + ESC + b"D" + b"b" + b"\r\n" + ESC + b"20C" + b"twenty in"

    files["cursor_clamped"] = MARK + b"\r\n" + at(5, 1) + ESC + b"200C" + b"E" + at(8, 10) + ESC + b"50D" + b"W" \
        + at(3, 5) + ESC + b"40A" + b"N" + at(12, 70) + ESC + b"30C" + b"F" + at(16, 1)

    files["cursor_below_window"] = MARK + b"\r\n" + b"".join(b"row %d\r\n" % r for r in range(2, 8)) + at(40, 10) \
        + b"below the bottom" + at(10, 1)

    files["cursor_save_restore"] = MARK + b"\r\n" + at(4, 20) + b"saved here" + ESC + b"s" + at(12, 5) + b"elsewhere" \
        + ESC + b"u" + b"<back" + at(16, 30) + ESC + b"s" + b"again" + at(2, 70) + b"far" + ESC + b"u" + b"!" + at(20, 1)

    files["clear_screen"] = MARK + b"\r\n" + b"".join(b"line %d of what the clear takes away\r\n" % i for i in range(1, 15)) \
        + ESC + b"2J" + b"after the clear\r\n" + sgr(1, 33) + b"yellow on the second line" + sgr(0) + b"\r\n"

    files["clear_in_colour"] = MARK + sgr(0, 37, 44) + ESC + b"2J" + b"on a blue screen\r\n" + sgr(1, 37, 41) \
        + b" red band " + sgr(0) + b"\r\n"

    files["erase_to_line_end"] = MARK + b"\r\n" + b"".join(
        b"%s%s" % (b"#" * 60, at(r, 10 + 4 * r) + sgr(0, 40 + r % 8) + ESC + b"K" + sgr(0) + b"\r\n")
        for r in range(2, 14))

    files["erase_in_line_forms"] = MARK + b"\r\n" + b"".join(b"%s\r\n" % (bytes([0x61 + r]) * 70) for r in range(6)) \
        + at(3, 20) + ESC + b"1K" + at(4, 30) + ESC + b"2K" + at(5, 40) + ESC + b"0K" + at(9, 1) + b"after the erases\r\n"

    files["clear_forms"] = MARK + b"\r\n" + b"".join(b"row %d before the clears\r\n" % r for r in range(2, 12)) \
        + at(6, 1) + ESC + b"J" + b"after a clear from the cursor down\r\n" \
        + b"".join(b"row %d between them\r\n" % r for r in range(2, 8)) + at(4, 10) + ESC + b"1J" \
        + b"after a clear from the top to the cursor\r\n"

    files["form_feed"] = MARK + b"\r\n" + b"".join(b"page one, line %d\r\n" % r for r in range(1, 10)) \
        + sgr(1, 33, 44) + b"blue before the form feed\x0cpage two, still in colour" + sgr(0) + b"\r\nits second line\r\n"

    files["wrap_at_80"] = MARK + b"\r\n" + b"".join(
        bytes([0x30 + i]) * 80 for i in range(10)) + b"after ten full rows\r\n"

    files["wrap_at_80_colour"] = MARK + b"\r\n" + b"".join(
        b"".join(sgr(0, 30 + (i + j) % 8, 40 + (i + 2 * j) % 8) + b"\xdb\xb2\xb1\xb0" * 2 for j in range(10))
        for i in range(8)) + sgr(0) + b"end\r\n"

    files["wrap_at_80_then_crlf"] = MARK + b"\r\n" + b"=" * 80 + b"\r\n" + b"a row after a full one and CR LF\r\n" \
        + b"-" * 80 + b"\r\n" + b"\r\n" + b"two line ends after a full row\r\n"

    files["long_lines"] = MARK + b"\r\n" + b"".join(
        b"".join(b"%03d " % k for k in range(n // 4)) + b"\r\n" for n in (100, 160, 240, 79, 81))

    files["tabs"] = MARK + b"\r\n" + b"a\tb\tc\td\r\n\tone tab in\r\n1234567\t8\r\n12345678\t9\r\n" \
        + b"x" * 75 + b"\ttab near the edge\r\n"

    files["colour_reset"] = MARK + b"\r\n" + sgr(1, 31, 44) + b"bright red on blue" + sgr(0) + b" plain\r\n" \
        + sgr(1, 32) + b"bright green" + ESC + b"m" + b" reset by ESC[m\r\n" \
        + sgr(33, 45) + b"brown on magenta" + ESC + b";36m" + b" cyan, ESC[;36m resets first\r\n" \
        + sgr(5, 37, 41) + b"blink" + sgr(0) + b" gone\r\n" + sgr(7) + b"reverse" + sgr(0) + b" gone\r\n" \
        + sgr(1) + b"bold alone" + sgr(0, 1, 35) + b" 0;1;35 " + sgr(0) + b"\r\n"

    files["colours_16"] = MARK + b"\r\n" + b"".join(
        b"".join(sgr(0, *([1] if fg >= 8 else []), 30 + fg % 8, 40 + bg) + b"%X%X" % (fg, bg) for fg in range(16))
        + sgr(0) + b"\r\n" for bg in range(8))

    files["blink"] = MARK + b"\r\n" + b"".join(
        sgr(0, 5, 30 + (bg + 3) % 8, 40 + bg) + b" blink on %d " % bg + sgr(0) + b"\r\n" for bg in range(8))

    body = MARK + b"\r\n" + b"".join(
        b"".join(sgr(0, 5, *([1] if fg >= 8 else []), 30 + fg % 8, 40 + bg) + b"\xdc\xdf" for fg in range(16))
        + sgr(0) + b"\r\n" for bg in range(8))
    files["ice_colours"] = sauce(body, "iCE colours", ice=True, lines=9)

    body = MARK + b"\r\n" + sgr(0, 5, 1, 33, 41) + b" iCE on a SAUCE with a note " + sgr(0) + b"\r\n"
    files["ice_with_comments"] = sauce(body, "iCE with a comment", ice=True, comments=["iCE flag and a comment"], lines=2)

    for start in range(0, 256, 64):
        # Each glyph as its byte, sixteen a row with a space between. The
        # bytes the PC's ANSI driver acts on, and the Ctrl-Z the door keeps
        # off the screen, are no glyph on the PC either: a dot stands there.
        rows = []
        for r in range(start, start + 64, 16):
            rows.append(b"%02X " % r + b" ".join(b"." if b in ACTED_ON else bytes([b]) for b in range(r, r + 16)) + b"\r\n")
        files["glyphs_%02x_%02x" % (start, start + 63)] = MARK + b"\r\n" + b"".join(rows)

    files["box_drawing"] = MARK + b"\r\n" + sgr(1, 36) + b"\xc9" + b"\xcd" * 30 + b"\xbb\r\n\xba" + sgr(0, 33) \
        + b" \xb0\xb1\xb2\xdb boxes and shades ".ljust(30) + sgr(1, 36) + b"\xba\r\n\xc8" + b"\xcd" * 30 + b"\xbc" \
        + sgr(0) + b"\r\n\xda\xc4\xc2\xc4\xbf\r\n\xc3\xc4\xc5\xc4\xb4\r\n\xc0\xc4\xc1\xc4\xd9\r\n"

    body = MARK + b"\r\n" + sgr(1, 34) + b"plain SAUCE, no comment" + sgr(0) + b"\r\n"
    files["sauce_plain"] = sauce(body, "Plain record", lines=2)

    body = MARK + b"\r\n" + sgr(1, 35) + b"SAUCE with two comments" + sgr(0) + b"\r\n"
    files["sauce_comments"] = sauce(body, "Two comments", comments=["first comment line", "second one"], lines=2)

    files["ctrl_z_inside"] = MARK + b"\r\nbefore the Ctrl-Z\x1a after it\r\nthe next line\r\n"

    return files


def main():
    for name, data in art().items():
        with open(os.path.join(HERE, "art", name + ".ans"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
