#!/usr/bin/python3
"""Writes the built-in Unicode tables of the host-support library.

    tools/gen_unicode_tables.py [--ucd DIR] [--out DIR]

Reads the Unicode Character Database that Debian ships (package unicode-data,
/usr/share/unicode) and writes src/vxhostcm/nls_class_tables.c (character
classes) and src/vxhostcm/case_tables.c (kernel-text case mapping). The output
is committed; the build does not run this script.

The character classes follow Unicode 9.0: code points assigned after 9.0 are
dropped (DerivedAge) and the few characters whose general category changed
since then get their 9.0 category back from CATEGORY_9_0.

The case-class tables (min/max) close the simple upper-, lower- and title-case
mappings of Unicode 9.0 within the Basic Multilingual Plane.

The upper/lower shift tables hold an early edition's simple one-to-one
mappings in a fixed set of blocks: the mappings of characters that existed in
Unicode 2.0, with the early edition's differences applied (OLD_*), and only
the large deltas that the early auxiliary lists carried (AUX_UP).
"""

import argparse
import os
import sys

# ----------------------------------------------------------------- Unicode 9.0

AGE_LIMIT = (9, 0)

# General categories as they were in 9.0 for characters that changed later.
CATEGORY_9_0 = {}
for _c in list(range(0x10D0, 0x10FB)) + list(range(0x10FD, 0x1100)):
    CATEGORY_9_0[_c] = 'Lo'         # Georgian became Ll with Mtavruli (11.0)
for _c in (0x1CF2, 0x1CF3):
    CATEGORY_9_0[_c] = 'Mc'         # Vedic ardhavisarga signs became Lo
CATEGORY_9_0[0x111C9] = 'Po'        # Sharada sandhi mark became Mn
CATEGORY_9_0[0x166D] = 'Po'         # Canadian syllabics chi sign became So

GC_BITS = ['Lu', 'Ll', 'Lt', 'Mn', 'Mc', 'Me', 'Nd', 'Nl', 'No',
           'Zs', 'Zl', 'Zp', 'Cc', 'Cf', 'Cs', 'Co', 'Cn',
           'Lm', 'Lo', 'Pc', 'Pd', 'Ps', 'Pe', 'Pi', 'Pf',
           'Po', 'Sm', 'Sc', 'Sk', 'So']

BIDI = ['L', 'LRE', 'LRO', 'R', 'AL', 'RLE', 'RLO', 'PDF', 'EN', 'ES', 'ET',
        'AN', 'CS', 'NSM', 'BN', 'B', 'S', 'WS', 'ON', 'LRI', 'RLI', 'FSI', 'PDI']

# ---------------------------------------------------------- early edition

OLD_AGE_LIMIT = (2, 0)

# Blocks of 128 code points that carry rows in the shift tables.
OLD_BLOCKS = [b for b in range(0x0000 >> 7, 0x0600 >> 7) if b != (0x0300 >> 7)] + \
    [0x1080 >> 7] + list(range(0x1E00 >> 7, 0x2000 >> 7)) + \
    [0x2100 >> 7, 0x2480 >> 7, 0xFF00 >> 7]

# Mappings whose delta does not fit in a signed byte (upper direction); the
# lower direction holds the same pairs reversed, without 017F -> 0053.
AUX_UP = [(0x017F, 0x0053), (0x0253, 0x0181), (0x0254, 0x0186), (0x0257, 0x018A),
          (0x0258, 0x018E), (0x0259, 0x018F), (0x025B, 0x0190), (0x0260, 0x0193),
          (0x0263, 0x0194), (0x0268, 0x0197), (0x0269, 0x0196), (0x026F, 0x019C),
          (0x0272, 0x019D), (0x0283, 0x01A9), (0x0288, 0x01AE), (0x028A, 0x01B1),
          (0x028B, 0x01B2), (0x0292, 0x01B7), (0x1F78, 0x1FF8), (0x1F79, 0x1FF9)]
AUX_DOWN = [(t, f) for f, t in AUX_UP if f != 0x017F]

# Characters without any mapping in the early edition.
OLD_NO_MAPPING = [0x00B5, 0x00DF, 0x0130, 0x0131, 0x03C2, 0x1E9E, 0x212A, 0x212B, 0x2126]
# Mappings that differ from current data.
OLD_LOWER = {0x018E: 0x0258}
OLD_LOWER.update({c: c + 0x30 for c in range(0x10A0, 0x10C6)})
OLD_UPPER = {0x0258: 0x018E}


def age_key(text):
    major, minor = text.split('.')
    return (int(major), int(minor))


def parse_ranges(line):
    field = line.split(';')[0].strip()
    if '..' in field:
        lo, hi = field.split('..')
        return int(lo, 16), int(hi, 16)
    return int(field, 16), int(field, 16)


def read_ages(ucd):
    ages = {}
    with open(os.path.join(ucd, 'DerivedAge.txt'), encoding='utf-8') as f:
        for line in f:
            line = line.split('#')[0].strip()
            if not line:
                continue
            lo, hi = parse_ranges(line)
            a = age_key(line.split(';')[1].strip())
            for c in range(lo, hi + 1):
                ages[c] = a
    return ages


class Char:
    __slots__ = ('gc', 'bidi', 'ccc', 'decomp', 'upper', 'lower', 'title')


def read_unicode_data(ucd):
    data = {}
    first = None
    with open(os.path.join(ucd, 'UnicodeData.txt'), encoding='utf-8') as f:
        for line in f:
            fld = line.rstrip('\n').split(';')
            c = int(fld[0], 16)
            ch = Char()
            ch.gc = fld[2]
            ch.bidi = fld[4]
            ch.ccc = int(fld[3])
            d = fld[5].split()
            ch.decomp = [int(x, 16) for x in d] if d and not d[0].startswith('<') else []
            ch.upper = int(fld[12], 16) if fld[12] else None
            ch.lower = int(fld[13], 16) if fld[13] else None
            ch.title = int(fld[14], 16) if fld[14] else None
            if fld[1].endswith(', First>'):
                first = c
                continue
            if fld[1].endswith(', Last>'):
                for x in range(first, c + 1):
                    data[x] = ch
                continue
            data[c] = ch
    return data


def read_white_space(ucd, ages):
    out = set()
    with open(os.path.join(ucd, 'PropList.txt'), encoding='utf-8') as f:
        for line in f:
            body = line.split('#')[0]
            if ';' not in body or body.split(';')[1].strip() != 'White_Space':
                continue
            lo, hi = parse_ranges(body)
            out.update(c for c in range(lo, hi + 1) if ages.get(c, (99, 0)) <= AGE_LIMIT)
    return out


def to_ranges(points):
    out = []
    for c in sorted(points):
        if out and out[-1][1] == c - 1:
            out[-1][1] = c
        else:
            out.append([c, c])
    return out


# ------------------------------------------------------------ class tables

def class_sets(data, ages, ucd):
    gc = {}
    for c, ch in data.items():
        if ages.get(c, (99, 0)) <= AGE_LIMIT:
            gc[c] = CATEGORY_9_0.get(c, ch.gc)
    for c in CATEGORY_9_0:
        if c not in gc:
            sys.exit('override for U+%04X, not assigned in 9.0' % c)
    letters = {'Lu', 'Ll', 'Lt', 'Lm', 'Lo'}
    puncts = {'Pc', 'Pd', 'Ps', 'Pe', 'Pi', 'Pf', 'Po'}
    digit = {c for c, g in gc.items() if g == 'Nd'}
    printable = {c for c, g in gc.items() if g not in ('Cc', 'Cf', 'Cs', 'Co')}
    hexletters = set(range(0x41, 0x47)) | set(range(0x61, 0x67)) | \
        set(range(0xFF21, 0xFF27)) | set(range(0xFF41, 0xFF47))
    graph = {c for c in printable if gc[c] not in ('Zs', 'Zl', 'Zp')} | set(range(0xE000, 0xF900))
    space = set()
    for lo, hi in SPACE_RANGES:
        space.update(range(lo, hi + 1))
    if space != read_white_space(ucd, ages):
        sys.exit('White_Space differs from SPACE_RANGES')
    return [
        ('space', space),
        ('digit', digit),
        ('lower', {c for c, g in gc.items() if g == 'Ll'}),
        ('upper', {c for c, g in gc.items() if g == 'Lu'}),
        ('alpha', {c for c, g in gc.items() if g in letters}),
        ('print', printable),
        ('xdigit', digit | hexletters),
        ('punct', {c for c, g in gc.items() if g in puncts}),
        ('graph', graph),
        ('control', {c for c, g in gc.items() if g in ('Cc', 'Cf', 'Zl', 'Zp')}),
    ]


# The white-space table keeps U+2028 and U+2029 as ranges of their own.
SPACE_RANGES = [(0x0009, 0x000D), (0x0020, 0x0020), (0x0085, 0x0085), (0x00A0, 0x00A0),
                (0x1680, 0x1680), (0x2000, 0x200A), (0x2028, 0x2028), (0x2029, 0x2029),
                (0x202F, 0x202F), (0x205F, 0x205F), (0x3000, 0x3000)]


def write_class_tables(path, data, ages, ucd):
    lines = ['/* Generated by tools/gen_unicode_tables.py from the Unicode Character',
             ' * Database (Unicode 9.0 repertoire and categories). Do not edit. */',
             '#include "vxhost/vxnlsis.h"',
             '',
             '/* Properties of U+0000..U+007F. */',
             'const VXUnidata ansi_ccl[128] = {']
    for c in range(128):
        ch = data[c]
        if ch.gc not in GC_BITS or ch.bidi not in BIDI:
            sys.exit('U+%04X: unknown category %s/%s' % (c, ch.gc, ch.bidi))
        dec = (ch.decomp + [0, 0])[:2]
        lines.append('    {0x%04X, VXUNI_GC_%s, VXUNI_BC_%s, %d, 0x%04X, 0x%04X, {0x%04X, 0x%04X}},' % (
            c, ch.gc.upper(), ch.bidi, ch.ccc, ch.upper or 0, ch.lower or 0, dec[0], dec[1]))
    lines.append('};')
    sizes = []
    for name, points in class_sets(data, ages, ucd):
        rs = [list(r) for r in SPACE_RANGES] if name == 'space' else to_ranges(points)
        sizes.append(len(rs))
        lines.append('')
        lines.append('/* %d ranges, %d code points */' % (len(rs), len(points)))
        lines.append('const VXNLSRangeData %sranges[] = {' % name)
        for lo, hi in rs:
            lines.append('    {0x%04X, 0x%04X},' % (lo, hi))
        lines.append('};')
    lines.append('')
    lines.append('const int nlsrange_sizes[VXNLS_RANGE_TABLES] = {%s};' % ', '.join(map(str, sizes)))
    with open(path, 'w', encoding='utf-8') as f:
        f.write('\n'.join(lines) + '\n')


# ------------------------------------------------------------- case tables

def case_classes(data, ages):
    """Union of the 9.0 simple case mappings within the BMP."""
    parent = {}

    def find(x):
        root = x
        while parent.get(root, root) != root:
            root = parent[root]
        while parent.get(x, x) != root:
            parent[x], x = root, parent[x]
        return root

    for c, ch in data.items():
        if c >= 0x10000 or ages.get(c, (99, 0)) > AGE_LIMIT:
            continue
        for t in (ch.upper, ch.lower, ch.title):
            if t is None or t >= 0x10000 or ages.get(t, (99, 0)) > AGE_LIMIT:
                continue
            parent.setdefault(c, c)
            parent.setdefault(t, t)
            a, b = find(c), find(t)
            if a != b:
                parent[max(a, b)] = min(a, b)
    members = {}
    for c in list(parent):
        members.setdefault(find(c), []).append(c)
    lo, hi = {}, {}
    for group in members.values():
        for c in group:
            lo[c] = min(group)
            hi[c] = max(group)
    return lo, hi


def delta_rows(target):
    """meta (512 entries) and the rows of c -> target(c) - c, one per block
    that moves at least one character."""
    meta = [-1] * 512
    rows = []
    for block in range(512):
        row = [target.get(c, c) - c for c in range(block << 7, (block + 1) << 7)]
        if any(row):
            meta[block] = len(rows) * 128
            rows.append(row)
    return meta, rows


def old_mappings(data, ages):
    blocks = set(OLD_BLOCKS)

    def old(c):
        return ages.get(c, (99, 0)) <= OLD_AGE_LIMIT

    up, down = {}, {}
    for c, ch in data.items():
        if c >= 0x10000 or (c >> 7) not in blocks or not old(c):
            continue
        if ch.upper is not None and old(ch.upper):
            up[c] = ch.upper
        if ch.lower is not None and old(ch.lower):
            down[c] = ch.lower
    for c in OLD_NO_MAPPING:
        up.pop(c, None)
        down.pop(c, None)
    down.update(OLD_LOWER)
    up.update(OLD_UPPER)

    for table, aux in ((up, AUX_UP), (down, AUX_DOWN)):
        for f, t in aux:
            if table.get(f) != t:
                sys.exit('auxiliary pair U+%04X -> U+%04X missing from the data' % (f, t))
        keep = dict(aux)
        for c in [c for c, t in table.items() if not -127 <= t - c <= 127 and c not in keep]:
            del table[c]
    return up, down


def shift_rows(table):
    meta = [-1] * 512
    rows = []
    for block in OLD_BLOCKS:
        row = []
        for c in range(block << 7, (block + 1) << 7):
            d = table.get(c, c) - c
            row.append(d if -127 <= d <= 127 else -128)
        meta[block] = len(rows) * 128
        rows.append(row)
    return meta, rows


def c_array(lines, decl, values, per_line, fmt):
    lines.append('%s = {' % decl)
    for i in range(0, len(values), per_line):
        lines.append('    ' + ', '.join(fmt % v for v in values[i:i + per_line]) + ',')
    lines.append('};')


def write_case_tables(path, data, ages):
    up, down = old_mappings(data, ages)
    umeta, urows = shift_rows(up)
    dmeta, drows = shift_rows(down)
    assert umeta == dmeta
    lo, hi = case_classes(data, ages)
    minmeta, minrows = delta_rows(lo)
    maxmeta, maxrows = delta_rows(hi)

    lines = ['/* Generated by tools/gen_unicode_tables.py from the Unicode Character',
             ' * Database. Do not edit. */',
             '#include "vxhost/vxzcase.h"',
             '',
             '/* Early-edition simple case mappings: %d characters with an upper-case'
             % len(up),
             ' * mapping, %d with a lower-case one. */' % len(down),
             'const int skz_shift_rows = %d;' % len(urows),
             '']
    c_array(lines, 'const int16_t skz_metatable[512]', umeta, 16, '%d')
    for name, rows in (('skz_upshift', urows), ('skz_downshift', drows)):
        lines.append('')
        lines.append('const int8_t %s[%d * 128] = {' % (name, len(rows)))
        for block, row in zip(OLD_BLOCKS, rows):
            lines.append('    /* U+%04X */' % (block << 7))
            for i in range(0, 128, 16):
                lines.append('    ' + ', '.join('%d' % v for v in row[i:i + 16]) + ',')
        lines.append('};')
    for name, aux in (('skz_upaux', AUX_UP), ('skz_downaux', AUX_DOWN)):
        lines.append('')
        lines.append('const SKZCasePair %s[%d] = {' % (name, len(aux) + 1))
        for f, t in aux:
            lines.append('    {0x%04X, 0x%04X},' % (f, t))
        lines.append('    {0, 0},')
        lines.append('};')

    lines.append('')
    lines.append('/* Unicode 9.0 case classes within the BMP. */')
    lines.append('const int skz_minshift_rows = %d;' % len(minrows))
    lines.append('const int skz_maxshift_rows = %d;' % len(maxrows))
    for name, meta, rows in (('min', minmeta, minrows), ('max', maxmeta, maxrows)):
        lines.append('')
        c_array(lines, 'const int32_t skz_%s_meta[512]' % name, meta, 16, '%d')
        lines.append('')
        lines.append('const int32_t skz_%sshift[%d * 128] = {' % (name, len(rows)))
        blocks = [b for b in range(512) if meta[b] >= 0]
        for block, row in zip(blocks, rows):
            lines.append('    /* U+%04X */' % (block << 7))
            for i in range(0, 128, 16):
                lines.append('    ' + ', '.join('%d' % v for v in row[i:i + 16]) + ',')
        lines.append('};')
    with open(path, 'w', encoding='utf-8') as f:
        f.write('\n'.join(lines) + '\n')


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--ucd', default='/usr/share/unicode')
    ap.add_argument('--out', default=os.path.join(root, 'src', 'vxhostcm'))
    args = ap.parse_args()
    ages = read_ages(args.ucd)
    data = read_unicode_data(args.ucd)
    write_class_tables(os.path.join(args.out, 'nls_class_tables.c'), data, ages, args.ucd)
    write_case_tables(os.path.join(args.out, 'case_tables.c'), data, ages)


if __name__ == '__main__':
    main()
