"""The load side of the road bench: listeners and GET /api/live on the event, and the hop figures.

  road_load.py reference PORT LISTENERS INTAKES GET_RATE OUT_JSON
      plain desktop intakes, one a second, to a fresh `--public-web` (as bench/web_live drives it):
      intake-to-frame and its hops, written to OUT_JSON;
  road_load.py road LISTENERS GET_RATE REFERENCE_JSON PROGRAM [ARG ...]
      starts PROGRAM (the road's driving side), which speaks on its standard streams:
        it writes  "@road {"kind": "ready", "segment": S, "web_port": P, "event_id": "E"}"  once its
                   road S stands,
        reads      "go"  once the listeners are connected,
        writes     "@road {"kind": "finish", "segment": S, "version": V, "stamps": [[name, time], ...],
                           "replica": {"version": R, "source_updated_at": T, "replicated_at": T},
                           "round": {"finished_before": N, "round_ms": M, "start_ms": M, "finish_ms": M,
                                     "venue_ms": M, "web_ms": M, "next_ms": M, "document_bytes": B}}"
                   per finish (V the web's live version of the finish, stamps in the road's order as
                   epoch seconds or stored ISO times; the round from its start beam to the next start,
                   the driver's answers to the start and the finish beam, from that answer until the
                   venue server and the web hold the finish, the wait for the next rider, and the
                   size of the venue's document that holds the finish),
        and        "@road {"kind": "segment_done", "segment": S}"  at the end of its road S, and
                   reads "go" once the listeners let go of that road's web; a further road starts
                   with "ready" again, and "@road {"kind": "done"}" ends the run;
      its other output goes to standard error.

Every time is wall-clock (the programs stamp their stored times with it); a frame's arrival is
time.time() in the listener's process.
"""
import datetime, http.client, json, os, queue, subprocess, sys, threading, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from live_load import GetLoad, ListenerPool, call, intake_body, summary  # noqa: E402

MARK = "@road "


def epoch(text):
    """Seconds since the epoch of a stored ISO time ("2026-05-01T10:00:00.123+00:00")."""
    return datetime.datetime.fromisoformat(text.replace("Z", "+00:00")).timestamp()


def hop_figures(records, arrivals, listener_count):
    """records: [{"version", "stamps": [[name, seconds], ...]}]; arrivals: {version: [seconds]}.
    Gives the end-to-end p50/p99/max over every listener's frame of every record, and per hop
    ("first stamp to second", ..., "last stamp to frame") its p50, p99 and share of the mean total."""
    totals, frames_seen, missing = [], 0, 0
    names = [name for name, _ in records[0]["stamps"]] + ["frame"] if records else []
    hops = [[] for _ in names[1:]]
    hop_sums = [0.0 for _ in names[1:]]
    for record in records:
        times = arrivals.get(record["version"], [])
        missing += max(0, listener_count - len(times))
        if not times:
            continue
        stamps = [at for _, at in record["stamps"]]
        frames_seen += len(times)
        totals.extend((at - stamps[0]) * 1000 for at in times)
        mean_frame = sum(times) / len(times)
        points = stamps + [mean_frame]
        for k in range(len(points) - 1):
            if k == len(points) - 2:
                hops[k].extend((at - stamps[-1]) * 1000 for at in times)
            else:
                hops[k].append((points[k + 1] - points[k]) * 1000)
            hop_sums[k] += (points[k + 1] - points[k]) * 1000
    whole = sum(hop_sums) or 1.0
    return {
        "records": len(records), "frames": frames_seen, "missing": missing,
        "total": summary(totals),
        "hops": [{"name": f"{names[k]} to {names[k + 1]}", "p50": summary(hops[k])[0], "p99": summary(hops[k])[1],
                  "share": hop_sums[k] / whole} for k in range(len(hops))],
    }


def print_figures(title, figures, reference=None):
    p50, p99, top = figures["total"]
    print(title, flush=True)
    print(f"  {'':<40} {'p50':>10} {'p99':>10} {'max':>10}   frames {figures['frames']}, missing {figures['missing']}")
    print(f"  {'end to frame':<40} {p50:7.1f} ms {p99:7.1f} ms {top:7.1f} ms")
    if reference:
        r50, r99, rtop = reference["total"]
        print(f"  {'reference: intake to frame (web_live)':<40} {r50:7.1f} ms {r99:7.1f} ms {rtop:7.1f} ms")
    print(f"  {'hop':<40} {'p50':>10} {'p99':>10} {'share':>10}")
    for hop in figures["hops"]:
        print(f"  {hop['name']:<40} {hop['p50']:7.1f} ms {hop['p99']:7.1f} ms {hop['share'] * 100:8.1f} %")


def print_rounds(finishes):
    """The rounds' times at the first, middle and last tenth-or-ten of the finishes: flat when the road's
    own cost does not grow with the riders finished before."""
    rounds = [f["round"] for f in finishes if f.get("round")]
    if not rounds:
        return
    print(f"  rounds (start beam to the next start, with the road's fixed 1.0 s of pauses; the driver's answer "
          f"to the start beam and to the finish beam), mean of ten:", flush=True)
    ends = sorted({min(10, len(rounds)), min(100, len(rounds)), len(rounds)})
    for end in ends:
        window = rounds[max(0, end - 10):end]
        mean = lambda key: sum(r[key] for r in window) / len(window)
        median = lambda key: sorted(r[key] for r in window)[len(window) // 2]
        print(f"    at {end:>4} finished: round {mean('round_ms'):8.1f} ms (median {median('round_ms'):7.1f}), "
              f"start beam {mean('start_ms'):7.1f} ms, finish beam {mean('finish_ms'):7.1f} ms   "
              f"(finishes {max(0, end - 10) + 1}-{end})", flush=True)
        if "venue_ms" in window[0]:
            print(f"    {'':>17} after the finish's answer: at the venue {mean('venue_ms'):7.1f} ms, on the web "
                  f"{mean('web_ms'):7.1f} ms; next rider selected {mean('next_ms'):7.1f} ms later; "
                  f"the live document {mean('document_bytes') / 1024:6.1f} KiB", flush=True)


def print_get(figures):
    rate, p50, p99, top, failed = figures
    print(f"  GET /api/live: {rate:.0f}/s, p50 {p50:.2f} ms, p99 {p99:.2f} ms, max {top:.2f} ms, failed {failed}",
          flush=True)


def competition_id_of(port, event_id):
    return json.loads(call(port, "GET", f"/api/live?event_id={event_id}", headers={}, what="e2e_road"))["competition_id"]


def current_row(port, competition_id):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    connection.request("GET", f"/api/competitions/{competition_id}/current")
    answer = json.loads(connection.getresponse().read())
    connection.close()
    return answer["live"]


def reference(port, listener_count, intake_count, get_rate, out_file):
    event_id = "L1"
    call(port, "PUT", f"/api/admin/sync/events/{event_id}/live", intake_body(1, 60, 0.0), what="e2e_road")
    competition_id = competition_id_of(port, event_id)
    results = {}
    for label, rate in (("listeners only", 0), (f"{get_rate} GET /api/live a second", get_rate)):
        pool = ListenerPool(port, event_id, listener_count).start()
        load = GetLoad(port, f"/api/live?event_id={event_id}", rate).start()
        records = []
        for round_ in range(intake_count):
            begin = time.time()
            answer = json.loads(call(port, "PUT", f"/api/admin/sync/events/{event_id}/live",
                                     intake_body(1, 60, round_ + 0.5), what="e2e_road"))
            # One intake a second: the row still holds this version when it is read back.
            row = current_row(port, competition_id)
            if row["version"] == answer["version"]:
                records.append({"version": answer["version"],
                                "stamps": [["intake", begin], ["web write", epoch(row["updated_at"])]]})
            time.sleep(max(0.0, 1.0 - (time.time() - begin)))
        time.sleep(1.0)
        get_figures = load.stop()
        arrivals, _ = pool.stop({record["version"] for record in records})
        figures = hop_figures(records, arrivals, listener_count)
        figures["get"] = get_figures
        print_figures(f"plain intakes, {listener_count} listeners, {label}:", figures)
        if rate:
            print_get(get_figures)
        results[label] = figures
    with open(out_file, "w") as out:
        json.dump(results, out)


def road(listener_count, get_rate, reference_file, program):
    references = {}
    if reference_file and os.path.exists(reference_file):
        with open(reference_file) as source:
            references = json.load(source)
    child = subprocess.Popen(program, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
    messages = queue.Queue()

    def read():
        for line in child.stdout:
            if line.startswith(MARK):
                messages.put(json.loads(line[len(MARK):]))
            else:
                sys.stderr.write(line)
        messages.put({"kind": "ended"})

    threading.Thread(target=read, daemon=True).start()

    def answer():
        child.stdin.write("go\n")
        child.stdin.flush()

    finishes, arrivals, closed, get_latencies, get_failed, get_seconds = [], {}, 0, [], 0, 0.0
    pool = load = None
    while True:
        message = messages.get()
        kind = message["kind"]
        if kind == "ready":
            began = time.time()
            pool = ListenerPool(message["web_port"], message["event_id"], listener_count).start()
            load = GetLoad(message["web_port"], f"/api/live?event_id={message['event_id']}", get_rate).start()
            print(f"road {message['segment'] + 1}: {listener_count} listeners connected in "
                  f"{time.time() - began:.1f} s; its riders are timed", flush=True)
            answer()
        elif kind == "finish":
            # Each road has a web of its own, so a version is known by its road.
            message["version"] = (message["segment"], message["version"])
            message["stamps"] = [[name, epoch(at) if isinstance(at, str) else at] for name, at in message["stamps"]]
            finishes.append(message)
            if len(finishes) % 50 == 0:
                print(f"  {len(finishes)} finishes timed", flush=True)
        elif kind == "segment_done":
            load.stop()
            get_latencies.extend(load.latencies)
            get_failed += load.failures
            get_seconds += load.seconds
            wanted = {version for segment, version in (f["version"] for f in finishes)
                      if segment == message["segment"]}
            part, gone = pool.stop(wanted)
            closed += gone
            arrivals.update({(message["segment"], version): times for version, times in part.items()})
            pool = load = None
            answer()
        elif kind == "done":
            break
        else:
            if pool:
                load.stop()
                pool.stop(set())
            sys.exit(f"e2e_road: the road ended early (exit {child.wait()}) after {len(finishes)} finishes")
    child.wait()
    figures = hop_figures(finishes, arrivals, listener_count)
    reference_figures = references.get(f"{get_rate} GET /api/live a second") or references.get("listeners only")
    print_figures(f"{len(finishes)} finishes, pty write to a listener's frame, {listener_count} listeners, "
                  f"{get_rate} GET /api/live a second (listeners closed by the web: {closed}):",
                  figures, reference_figures)
    replication = sorted({(f["replica"]["version"], f["replica"]["source_updated_at"], f["replica"]["replicated_at"])
                          for f in finishes if f.get("replica") and f["replica"].get("replicated_at")})
    lags = [(epoch(replicated) - epoch(source)) * 1000 for _, source, replicated in replication if source]
    p50, p99, top = summary(lags)
    print(f"  beside the road, venue write to replica (replicated_at), {len(lags)} states: "
          f"p50 {p50:.1f} ms, p99 {p99:.1f} ms, max {top:.1f} ms")
    print(f"  finishes whose first state was read between two reads of the state before: "
          f"{sum(1 for f in finishes if f.get('exact'))} of {len(finishes)}")
    print_rounds(finishes)
    print_get((len(get_latencies) / max(get_seconds, 1e-9), *summary(get_latencies), get_failed))


if __name__ == "__main__":
    step = sys.argv[1]
    if step == "reference":
        reference(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), sys.argv[6])
    elif step == "road":
        road(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5:])
    else:
        sys.exit(f"e2e_road: unknown step {step}")
