#!/usr/bin/env python3
"""Checks what `srfs1 explain` says of one employee against the run it names.

    explain_check.py EXPLAIN_OUTPUT TEXT_FILE RUN_ID
    explain_check.py --list FILE     (one "EXPLAIN_OUTPUT TEXT_FILE RUN_ID" a line)

EXPLAIN_OUTPUT is the output of `srfs1 explain` (run with LC_ALL=C),
TEXT_FILE the text file the run wrote, RUN_ID the run it must name. Checks:
the derivation names that run; every figure of the chain equals the
employee's column of the text file at the column's decimals; the chain's
arithmetic closes (income less the deductions, the taxable base over the
divisor, ...) and so does every calculation of every step ("what: EXPR =
RESULT"), each figure taken within the rounding it is shown with (interval
arithmetic). Exit status 0 when all hold, 1 otherwise (the faults on stderr),
2 for usage. Prints the number of calculations checked.
"""
import re
import sys

NUM = r"-?\d{1,3}(?:,\d{3})*(?:\.\d+)?"


def number(text):
    """A figure as shown and the half unit of its last decimal."""
    t = text.strip().rstrip("%").strip()
    v = float(t.replace(",", ""))
    dec = len(t.split(".")[1]) if "." in t else 0
    # Small whole numbers without separators are counts and constants
    # (days, months, 100, 240): exact.
    if dec == 0 and "," not in t and abs(v) < 1000:
        return v, 0.0
    return v, 0.5 * 10 ** -dec


class Interval:
    def __init__(self, lo, hi):
        self.lo, self.hi = min(lo, hi), max(lo, hi)

    def __add__(self, o):
        return Interval(self.lo + o.lo, self.hi + o.hi)

    def __sub__(self, o):
        return Interval(self.lo - o.hi, self.hi - o.lo)

    def __mul__(self, o):
        p = [self.lo * o.lo, self.lo * o.hi, self.hi * o.lo, self.hi * o.hi]
        return Interval(min(p), max(p))

    def __truediv__(self, o):
        if o.lo <= 0 <= o.hi:
            raise ZeroDivisionError
        return self * Interval(1 / o.hi, 1 / o.lo)

    def meets(self, o):
        eps = 1e-9 * max(1.0, abs(self.lo), abs(self.hi))
        return self.lo <= o.hi + eps and o.lo <= self.hi + eps


def of(text):
    v, h = number(text)
    return Interval(v - h, v + h)


TOKEN = re.compile(r"\s*(min\(|" + NUM + r"|[-+x/()%;])")


def tokens(expr):
    out, pos = [], 0
    expr = expr.strip()
    while pos < len(expr):
        m = TOKEN.match(expr, pos)
        if not m:
            raise ValueError("cannot read %r" % expr[pos:])
        out.append(m.group(1))
        pos = m.end()
    return out


def evaluate(expr):
    toks = tokens(expr)
    i = 0

    def peek():
        return toks[i] if i < len(toks) else None

    def take():
        nonlocal i
        i += 1
        return toks[i - 1]

    def factor():
        t = take()
        if t == "min(":
            a = sum_()
            if take() != ";":
                raise ValueError("min without ;")
            b = sum_()
            if take() != ")":
                raise ValueError("min without )")
            v = Interval(min(a.lo, b.lo), min(a.hi, b.hi))
        elif t == "(":
            v = sum_()
            if take() != ")":
                raise ValueError("unbalanced")
        elif t == "-":
            v = Interval(0, 0) - factor()
        else:
            v = of(t)
        if peek() == "%":
            take()
            v = v / Interval(100, 100)
        return v

    def term():
        v = factor()
        while peek() in ("x", "/"):
            op = take()
            w = factor()
            v = v * w if op == "x" else v / w
        return v

    def sum_():
        v = term()
        while peek() in ("+", "-"):
            op = take()
            w = term()
            v = v + w if op == "+" else v - w
        return v

    v = sum_()
    if i != len(toks):
        raise ValueError("left over in %r" % expr)
    return v


EQUATION = re.compile(r"^([-\d.,\s()+x/%;min]+)=\s*(" + NUM + r")\s*%?$")

# Chain steps and the text-file column that holds the same figure.
COLUMNS = {
    "Income of the period": "BASE TOTAL DEV",
    "Mandatory pension and AFC": "TOTAL PENS Y AFC",
    "Housing interest": "DED. VIVIENDA",
    "Prepaid health": "DED. SALUD",
    "Dependents": "DED. DEPEND",
    "Mandatory health": "BASE SALUD",
    "Income less the deductions": "BASE",
    "Exempt income": "SAL EXCENTO",
    "Taxable base of the period": "BASE GRAVABLE",
    "Monthly base in UVT": "BASE UVT",
    "Divisor of the period (months)": "DIV DEV",
    "Withholding percentage": "PORC ACTUAL",
}


def check(out, textfile, run):
    faults, checked = [], 0
    lines = out.splitlines()
    if not lines or ("from run %s " % run) not in lines[0]:
        return ["does not name run %s: %s" % (run, lines[0] if lines else "")], 0
    employee = lines[0].split("employee ")[1].split(",")[0]
    with open(textfile, encoding="utf-8", errors="replace") as f:
        rows = [l.rstrip("\r\n") for l in f if l.strip()]
    heads = [h.strip() for h in rows[0].split("|")]
    line = next((r for r in rows[1:] if r.split("|")[0].strip() == employee), None)
    if line is None:
        return ["employee %s has no line in %s" % (employee, textfile)], 0
    cols = dict(zip(heads, [c.strip() for c in line.split("|")]))

    chain = None
    seen = set()
    for l in lines[1:]:
        if not l.strip():
            break
        if "· " in l:
            detail = l.split("· ", 1)[1]
            if detail.startswith("as stored in the report and the text file"):
                v, _ = number(detail.rsplit(": ", 1)[1])
                if abs(v - number(cols.get("BASE MES", "nan"))[0]) > 0.5:
                    faults.append("%s, text file BASE MES %s" % (detail, cols.get("BASE MES")))
                checked += 1
                continue
            calc = detail.rsplit(": ", 1)[-1]
            m = EQUATION.match(calc)
            if m:
                checked += 1
                try:
                    if not evaluate(m.group(1)).meets(of(m.group(2))):
                        faults.append("does not close: " + detail)
                except (ValueError, ZeroDivisionError) as e:
                    faults.append("cannot redo %r: %s" % (detail, e))
            continue
        if not l.startswith("  ") or ": " not in l:
            continue
        op = l[2]
        figure, rest = l[3:].strip().split("  ", 1)
        name = rest.split(": ", 1)[0].strip()
        seen.add(name)
        if name in COLUMNS and figure != "-":
            col = cols.get(COLUMNS[name])
            if col is None:
                faults.append("no column %s" % COLUMNS[name])
            else:
                v, _ = number(figure)
                c, h = number(col)
                h = max(h, 0.5 * 10 ** -(len(col.split(".")[1]) if "." in col else 0))
                if abs(round(v, 10) - c) > h + 1e-9:
                    faults.append("%s: %s, text file %s" % (name, figure, col))
            checked += 1
        if figure == "-" or not re.fullmatch(NUM + r"( %)?", figure):
            chain = None
            continue
        value = of(figure)
        if op == " " or chain is None:
            chain = value
        elif op == "-":
            chain = chain - value
        elif op == "/":
            chain = chain / value
        elif op == "=":
            checked += 1
            if not chain.meets(value):
                faults.append("chain does not close at %s %s" % (name, figure))
            chain = value
    for name in COLUMNS:
        if name not in seen and "no percentage" not in out:
            faults.append("no step " + name)
    return faults, checked


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--list":
        with open(sys.argv[2], encoding="utf-8") as f:
            jobs = [l.split() for l in f if l.strip()]
    elif len(sys.argv) == 4:
        jobs = [sys.argv[1:]]
    else:
        print(__doc__, file=sys.stderr)
        return 2
    checked = failed = explained = 0
    for out_file, text_file, run in jobs:
        with open(out_file, encoding="utf-8") as f:
            out = f.read()
        faults, n = check(out, text_file, run)
        checked += n
        explained += 1
        failed += 1 if faults else 0
        for fault in faults:
            print("%s: %s" % (out_file, fault), file=sys.stderr)
    print("explanations %d, with a fault %d, figures and calculations checked %d" % (explained, failed, checked))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
