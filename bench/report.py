#!/usr/bin/env python3
"""The one benchmark report: reads the figures the benchmarks recorded (one JSON object per line),
prints a table of workload, reference, ratio, goal and verdict, and writes it as JSON and as an SVG
chart of the ratios beside their goals, so that two runs can be compared.

    report.py RESULTS OUTDIR [--load BEFORE AFTER] [--previous OLD.json]
"""
import argparse, datetime, html, json, os, sys


def meets(ratio, goal):
    op, value = goal[:2], float(goal[2:])
    return ratio <= value if op == "<=" else ratio >= value


def svg_chart(rows, path):
    width, bar_h, gap, left, right = 900, 22, 14, 330, 60
    top = 40
    height = top + len(rows) * (bar_h + gap) + 40
    scale_max = max([r["ratio"] for r in rows] + [float(r["goal"][2:]) for r in rows] + [1.0]) * 1.1
    plot_w = width - left - right
    x = lambda v: left + plot_w * v / scale_max
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" font-family="sans-serif" font-size="12">',
           f'<text x="{left}" y="20" font-size="14">Ratio to the reference tool (bar) and goal (line); green: goal met</text>']
    for i in range(0, int(scale_max) + 1):
        out.append(f'<line x1="{x(i):.1f}" y1="{top - 6}" x2="{x(i):.1f}" y2="{height - 30}" stroke="#ddd"/>')
        out.append(f'<text x="{x(i):.1f}" y="{height - 14}" text-anchor="middle">{i}×</text>')
    for n, r in enumerate(rows):
        y = top + n * (bar_h + gap)
        colour = "#3a9d4a" if r["pass"] else "#c8463d"
        goal = float(r["goal"][2:])
        out.append(f'<text x="{left - 8}" y="{y + bar_h * 0.7:.1f}" text-anchor="end">{html.escape(r["workload"])}</text>')
        out.append(f'<rect x="{left}" y="{y}" width="{max(1.0, x(r["ratio"]) - left):.1f}" height="{bar_h}" fill="{colour}"/>')
        out.append(f'<line x1="{x(goal):.1f}" y1="{y - 3}" x2="{x(goal):.1f}" y2="{y + bar_h + 3}" stroke="#000" stroke-width="2"/>')
        out.append(f'<text x="{x(max(r["ratio"], goal)) + 6:.1f}" y="{y + bar_h * 0.7:.1f}">{r["ratio"]:.2f} ({html.escape(r["goal"])})</text>')
    out.append("</svg>")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("results")
    ap.add_argument("outdir")
    ap.add_argument("--load", nargs=2, default=None)
    ap.add_argument("--previous", default=None)
    args = ap.parse_args()
    rows, errors = [], []
    if os.path.exists(args.results):
        with open(args.results, encoding="utf-8") as f:
            for line in f:
                if not line.strip():
                    continue
                item = json.loads(line)
                if "error" in item:
                    errors.append(item["error"])
                    continue
                item["pass"] = meets(item["ratio"], item["goal"])
                rows.append(item)
    previous = {}
    if args.previous and os.path.exists(args.previous):
        with open(args.previous, encoding="utf-8") as f:
            previous = {r["workload"]: r["ratio"] for r in json.load(f).get("rows", [])}
    stamp = datetime.datetime.now(datetime.timezone.utc).strftime("%Y%m%dT%H%M%SZ")
    report = {"time": stamp, "cores": os.cpu_count(), "load": args.load, "rows": rows, "errors": errors}
    os.makedirs(args.outdir, exist_ok=True)
    json_path = os.path.join(args.outdir, f"report-{stamp}.json")
    svg_path = os.path.join(args.outdir, f"report-{stamp}.svg")
    with open(json_path, "w", encoding="utf-8") as f:
        json.dump(report, f, ensure_ascii=False, indent=1)
    svg_chart(rows, svg_path)
    for name, target in (("report-latest.json", json_path), ("report-latest.svg", svg_path)):
        link = os.path.join(args.outdir, name)
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(os.path.basename(target), link)

    wl = max([len(r["workload"]) for r in rows] + [8])
    rf = max([len(r["reference"]) for r in rows] + [9])
    print()
    print(f"Benchmark report ({stamp}, {os.cpu_count()} cores" + (f", load {args.load[0]} -> {args.load[1]}" if args.load else "") + ")")
    head = f"{'workload':<{wl}}  {'reference':<{rf}}  {'ratio':>6}  {'goal':>7}  result"
    if previous:
        head += "  (previous run)"
    print(head)
    print("-" * len(head))
    for r in rows:
        line = f"{r['workload']:<{wl}}  {r['reference']:<{rf}}  {r['ratio']:>6.2f}  {r['goal']:>7}  {'pass' if r['pass'] else 'NOT MET'}"
        if r["workload"] in previous:
            line += f"  ({previous[r['workload']]:.2f})"
        print(line)
    for e in errors:
        print(f"ERROR (no figure): {e}")
    print(f"written: {json_path}, {svg_path}")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
