#!/usr/bin/python3
"""Generates median25_network.h: min/max networks for the 5 x 5 median.

Median25OfSortedColumns: the median of a window from its five columns,
each already sorted ascending.

Select6Of20 and Median11: the median of two vertically adjacent windows,
which share their middle four rows. With those four rows of each column
sorted, Select6Of20 returns ranks 7 .. 12 of the 20 shared samples (sorted);
the median of a window is then rank 5 of those six and the five samples of
its own remaining row, which Median11 selects: at most five samples below the
median come from the own row, so the seven smallest shared samples always lie
below it and the seven largest above it.

Method: Batcher's odd-even merge sort on 64 or 16 wires, the inputs placed
in blocks of eight padded by constants (-inf / +inf). Comparators are
evaluated symbolically over every zero-one input allowed by the input
constraints (bitsets): a comparator that never swaps is dropped, one that
always swaps becomes a relabelling, and only comparators in the cone of the
wanted outputs are kept (one with a single used output becomes a min or a
max). By the zero-one principle the networks are correct for all inputs
meeting the constraints; the unit tests check the whole 5 x 5 median again on
all 2^25 zero-one windows.
"""
import itertools


def batcher(n):
    comps = []
    p = 1
    while p < n:
        k = p
        while k >= 1:
            for j in range(k % p, n - k, 2 * k):
                for i in range(min(k, n - j - k)):
                    if (i + j) // (p * 2) == (i + j + k) // (p * 2):
                        comps.append((i + j, i + j + k))
            k //= 2
        p *= 2
    return comps


def build(groups, blocks, nwires, out_ranks):
    """groups: list of (size, sorted?) in input order; blocks: per group the
    number of -inf pads before it in its block of eight (None for a block of
    constants: ('lo'|'hi'))."""
    # zero-one inputs: a sorted group is described by its number of zeros,
    # a free group by a bit pattern
    choices = [range(n + 1) if s else range(1 << n) for n, s in groups]
    inputs = list(itertools.product(*choices))
    ninputs = sum(n for n, _ in groups)
    layout = []
    base = 0
    gi = 0
    for b in blocks:
        if b in ('lo', 'hi'):
            layout += [(b,)] * 8
            continue
        n, s = groups[gi]
        layout += [('lo',)] * b + [('r', base + k) for k in range(n)] + [('hi',)] * (8 - b - n)
        base += n
        gi += 1
    layout += [('lo',)] * (nwires - len(layout))
    assert len(layout) == nwires
    starts = []
    acc = 0
    for n, _ in groups:
        starts.append(acc)
        acc += n

    def bitset(w):
        g = max(i for i in range(len(groups)) if starts[i] <= w)
        k = w - starts[g]
        n, s = groups[g]
        b = 0
        for idx, t in enumerate(inputs):
            one = (k >= t[g]) if s else ((t[g] >> k) & 1)
            if one:
                b |= 1 << idx
        return b

    pos = [('v', x[1], bitset(x[1])) if x[0] == 'r' else ('k', 0 if x[0] == 'lo' else 1) for x in layout]
    nlo = sum(1 for x in layout if x[0] == 'lo')
    nextid = [ninputs]
    ops = []

    def cas(a, b):
        if a[0] == 'k' and b[0] == 'k':
            return (a, b) if a[1] <= b[1] else (b, a)
        if a[0] == 'k' or b[0] == 'k':
            kc, v = (a, b) if a[0] == 'k' else (b, a)
            return (kc, v) if kc[1] == 0 else (v, kc)
        if a[2] & ~b[2] == 0:
            return a, b
        if b[2] & ~a[2] == 0:
            return b, a
        mn = ('v', nextid[0], a[2] & b[2])
        mx = ('v', nextid[0] + 1, a[2] | b[2])
        nextid[0] += 2
        ops.append((a[1], b[1], mn[1], mx[1]))
        return mn, mx

    for i, j in batcher(nwires):
        pos[i], pos[j] = cas(pos[i], pos[j])
    outs = [pos[nlo + r] for r in out_ranks]
    # check: output of rank r is 1 iff at most r inputs are 0
    for idx, t in enumerate(inputs):
        zeros = 0
        for g, (n, s) in enumerate(groups):
            zeros += t[g] if s else n - bin(t[g]).count('1')
        for r, o in zip(out_ranks, outs):
            assert o[0] == 'v'
            assert ((o[2] >> idx) & 1) == (1 if zeros <= r else 0)
    need = {o[1] for o in outs}
    kept = []
    for a, b, mn, mx in reversed(ops):
        um, ux = mn in need, mx in need
        if not (um or ux):
            continue
        kept.append((a, b, mn if um else None, mx if ux else None))
        need |= {a, b}
    kept.reverse()
    return kept, [o[1] for o in outs], ninputs


def body(kept, name):
    lines = []
    count = 0
    for a, b, mn, mx in kept:
        if mn is not None:
            lines.append('    const V v%d = O::Min(%s, %s);' % (mn, name(a), name(b)))
            count += 1
        if mx is not None:
            lines.append('    const V v%d = O::Max(%s, %s);' % (mx, name(a), name(b)))
            count += 1
    return '\n'.join(lines), count


def main():
    # Five sorted columns of five.
    k25, o25, _ = build([(5, True)] * 5, [0, 0, 0, 0, 1, 'lo', 'lo', 'lo'], 64, [12])
    b25, n25 = body(k25, lambda i: 'c[%d]' % i if i < 25 else 'v%d' % i)
    # Five sorted columns of four: ranks 7 .. 12.
    k20, o20, _ = build([(4, True)] * 5, [0, 0, 0, 0, 0, 'lo', 'lo', 'hi'], 64, list(range(7, 13)))
    b20, n20 = body(k20, lambda i: 'c[%d]' % i if i < 20 else 'v%d' % i)
    # Six sorted and five free: rank 5.
    k11, o11, _ = build([(6, True), (5, False)], [1, 2], 16, [5])
    name11 = lambda i: ('s[%d]' % i if i < 6 else 'u[%d]' % (i - 6)) if i < 11 else 'v%d' % i
    b11, n11 = body(k11, name11)
    n20_out = '\n'.join('    s[%d] = %s;' % (r, 'c[%d]' % o if o < 20 else 'v%d' % o) for r, o in enumerate(o20))
    text = '''// Generated by gen_median_network.py: min/max networks of the 5 x 5 median.
#pragma once

namespace zebapi {
namespace detail {

// Median of a 5 x 5 window from its columns, each sorted ascending:
// c[col * 5 + rank]. %d min/max operations.
template <class O>
inline typename O::V Median25OfSortedColumns(const typename O::V (&c)[25]) {
    using V = typename O::V;
%s
    return %s;
}

// Ranks 7 .. 12 (ascending) of 20 samples given as five columns of four,
// each sorted ascending: c[col * 4 + rank]. %d min/max operations.
template <class O>
inline void Select6Of20(const typename O::V (&c)[20], typename O::V (&s)[6]) {
    using V = typename O::V;
%s
%s
}

// Rank 5 of eleven samples: s[0..5] sorted ascending, u[0..4] in any order.
// %d min/max operations.
template <class O>
inline typename O::V Median11(const typename O::V (&s)[6], const typename O::V (&u)[5]) {
    using V = typename O::V;
%s
    return %s;
}

}  // namespace detail
}  // namespace zebapi
''' % (n25, b25, 'c[%d]' % o25[0] if o25[0] < 25 else 'v%d' % o25[0], n20, b20, n20_out, n11, b11, name11(o11[0]))
    with open('median25_network.h', 'w') as f:
        f.write(text)
    print('ops: 25-median %d, select 6 of 20 %d, median of 11 %d' % (n25, n20, n11))


if __name__ == '__main__':
    main()
