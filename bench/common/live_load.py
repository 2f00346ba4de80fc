"""The public web's live load, shared by the harnesses that drive the real `--public-web`.

- ListenerPool: WebSocket listeners on one event, spread over processes and loopback addresses, that
  stamp the arrival of every `live` frame with the wall clock (time.time(), the clock the programs
  write their stored times with); on request also with the moment the kernel queued the frame's last
  bytes on the listener's socket (SO_TIMESTAMPNS, the same clock), which leaves the pool's own delay
  out.
- GetLoad: GET requests at a fixed rate (open loop) on keep-alive connections.
- intake_body / call: a desktop's plain live intake through the developer administrator token.
- summary: p50, p99 and the maximum of a list of milliseconds.
"""
import base64, http.client, json, multiprocessing, os, queue, selectors, socket, struct, sys, threading, time
from array import array

ADMIN_TOKEN = "bench-admin-token-of-thirty-two-characters"
ADMIN = {"X-Admin-Token": ADMIN_TOKEN, "Content-Type": "application/json"}


def call(port, method, path, body=None, headers=None, what="bench"):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    connection.request(method, path, body=body, headers=ADMIN if headers is None else headers)
    answer = connection.getresponse()
    data = answer.read()
    connection.close()
    if answer.status != 200:
        sys.exit(f"{what}: {method} {path} answered {answer.status}: {data[:300]!r}")
    return data


def intake_body(number, starts, clock, running=True):
    startlist = [{"start_order": i + 1, "license_no": f"HU{number:02d}{i:04d}", "rider_name": f"Versenyző Ágnes {i}",
                  "horse_no": f"L{number:02d}{i:04d}", "horse_name": f"Villám {i}", "club": "Lovasklub Kecskemét",
                  "category": "Amatőr" if i % 3 else "Junior", "planned_start_time": f"{8 + i // 20}:{(i % 20) * 3:02d}"}
                 for i in range(starts)]
    results = [{"rank": i + 1, "start_order": i + 1, "rider": f"Versenyző Ágnes {i}", "horse": f"Villám {i}",
                "club": "Lovasklub Kecskemét", "status": "FINISHED", "faults": 4 if i % 5 == 0 else 0,
                "time": 61.23 + i * 0.01} for i in range(starts // 2)]
    payload = {"competition": f"{number}.) 120 cm", "competition_id": f"C{number}", "protocol_session_active": True,
               "timer_running": running, "time_seconds": clock, "time_display": f"{clock:.2f}",
               "current_order": str(starts // 2 + 1), "current_rider": f"Versenyző Ágnes {starts // 2}",
               "current_horse": f"Villám {starts // 2}", "results": results,
               "upcoming": [{"order": starts // 2 + 2, "rider": "Következő", "status": "Felkészül"}],
               "startlist": startlist}
    return json.dumps({"event_name": "Live bench", "competition": payload["competition"],
                       "competition_external_id": f"C{number}", "payload": payload,
                       "startlist": startlist}, ensure_ascii=False).encode()


def summary(values):
    """(p50, p99, max) of a list of numbers; NaNs when it is empty."""
    if not values:
        return float("nan"), float("nan"), float("nan")
    ordered = sorted(values)
    return ordered[len(ordered) // 2], ordered[max(0, int(len(ordered) * 0.99) - 1)], ordered[-1]


def handshake(sock, event_id):
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall((f"GET /ws/events/{event_id} HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                  f"Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: {key}\r\n\r\n").encode())
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            sys.exit("live load: a listener was refused")
        data += chunk
    if b" 101 " not in data.split(b"\r\n", 1)[0]:
        sys.exit(f"live load: upgrade refused: {data[:200]!r}")
    return data.split(b"\r\n\r\n", 1)[1]


def frames(data):
    """The complete server frames at the start of data (unmasked, short or 16-bit lengths) as
    (opcode, payload), and the rest."""
    out = []
    while len(data) >= 2:
        length = data[1] & 0x7f
        offset = 2
        if length == 126:
            if len(data) < 4:
                break
            length = struct.unpack(">H", data[2:4])[0]
            offset = 4
        if len(data) < offset + length:
            break
        out.append((data[0] & 0x0f, data[offset:offset + length]))
        data = data[offset + length:]
    return out, data


def pong(payload):
    """A client's masked pong answering a ping, as a browser sends it."""
    mask = os.urandom(4)
    return bytes([0x8A, 0x80 | len(payload)]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


def _live_version(frame):
    if b'"type":"live"' not in frame:
        return None
    marker = frame.find(b'"version":')
    if marker < 0:
        return None
    end = marker + 10
    while end < len(frame) and frame[end:end + 1].isdigit():
        end += 1
    return int(frame[marker + 10:end])


# SO_TIMESTAMPNS and the (seconds, nanoseconds) it brings with each read.
_SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)
_STAMP = struct.Struct("qq")


def _kernel_stamp(ancillary):
    for level, kind, data in ancillary:
        if level == socket.SOL_SOCKET and kind == _SO_TIMESTAMPNS and len(data) >= _STAMP.size:
            seconds, nanoseconds = _STAMP.unpack_from(data)
            return seconds + nanoseconds * 1e-9
    return None


def _listen(port, event_id, count, worker, ready, wanted, results, stop, kernel_stamps=False):
    selector = selectors.DefaultSelector()
    buffers = {}
    for i in range(count):
        # The web holds at most 64 listeners per client address: the crowd comes from many loopback
        # addresses, 32 listeners each.
        group = worker * 1000 + i // 32
        sock = socket.create_connection(("127.0.0.1", port),
                                        source_address=(f"127.3.{group // 256}.{group % 256}", 0))
        buffers[sock.fileno()] = handshake(sock, event_id)
        if kernel_stamps:
            sock.setsockopt(socket.SOL_SOCKET, _SO_TIMESTAMPNS, 1)
        sock.setblocking(False)
        selector.register(sock, selectors.EVENT_READ)
    ready.put(count)
    arrivals, kernel_arrivals = {}, {}
    closed = 0
    ancillary_size = socket.CMSG_SPACE(_STAMP.size)
    while not stop.is_set():
        for key, _ in selector.select(timeout=0.05):
            fd = key.fileobj.fileno()
            stamp = None
            try:
                if kernel_stamps:
                    chunk, ancillary, _, _ = key.fileobj.recvmsg(65536, ancillary_size)
                    stamp = _kernel_stamp(ancillary)
                else:
                    chunk = key.fileobj.recv(65536)
            except BlockingIOError:
                continue
            if not chunk:
                selector.unregister(key.fileobj)
                closed += 1
                continue
            now = time.time()
            got, buffers[fd] = frames(buffers[fd] + chunk)
            for opcode, frame in got:
                if opcode == 0x9:
                    # The web closes a listener that leaves its keep-alive pings unanswered (after
                    # 300 s); a browser answers them, and so does the crowd.
                    try:
                        key.fileobj.send(pong(frame))
                    except (BlockingIOError, OSError):
                        pass
                    continue
                version = _live_version(frame)
                if version is not None:
                    arrivals.setdefault(version, array("d")).append(now)
                    if stamp is not None:
                        kernel_arrivals.setdefault(version, array("d")).append(stamp)
    keep = wanted.get()
    if keep is not None:
        arrivals = {version: times for version, times in arrivals.items() if version in keep}
        kernel_arrivals = {version: times for version, times in kernel_arrivals.items() if version in keep}
    results.put(({version: times.tolist() for version, times in arrivals.items()}, closed,
                 {version: times.tolist() for version, times in kernel_arrivals.items()}))


class ListenerPool:
    """count listeners on /ws/events/<event_id>, in several processes so that reading the frames is not
    what gets measured. With kernel_stamps, stop() also keeps kernel_arrivals: the same frames stamped
    when the kernel had them."""

    def __init__(self, port, event_id, count, workers=None, kernel_stamps=False):
        self.count = count
        self.workers = workers or min(8, len(os.sched_getaffinity(0)))
        self.kernel_arrivals = {}
        self._ready, self._results, self._stop = multiprocessing.Queue(), multiprocessing.Queue(), multiprocessing.Event()
        share = [count // self.workers + (1 if i < count % self.workers else 0) for i in range(self.workers)]
        self._wanted = [multiprocessing.Queue() for _ in share]
        self._processes = [multiprocessing.Process(target=_listen, args=(port, event_id, n, w, self._ready,
                                                                         self._wanted[w], self._results, self._stop,
                                                                         kernel_stamps))
                           for w, n in enumerate(share)]

    def start(self):
        for process in self._processes:
            process.start()
        for _ in self._processes:
            self._ready.get()
        return self

    def stop(self, keep=None):
        """Ends the listeners; gives ({version: [arrival, ...]}, closed connections) for the versions in
        keep (every version when None)."""
        self._stop.set()
        for wanted in self._wanted:
            wanted.put(None if keep is None else set(keep))
        arrivals, closed = {}, 0
        self.kernel_arrivals = {}
        for _ in self._processes:
            part, gone, kernel_part = self._results.get()
            closed += gone
            for version, times in part.items():
                arrivals.setdefault(version, []).extend(times)
            for version, times in kernel_part.items():
                self.kernel_arrivals.setdefault(version, []).extend(times)
        for process in self._processes:
            process.join()
        return arrivals, closed


def _get_worker(port, path, rate, threads, stop, results):
    latencies, failures, lock = [], [0], threading.Lock()

    def run(offset):
        connection = None
        interval = threads / rate
        due = time.monotonic() + offset
        while not stop.is_set():
            # Open loop: a late answer does not push the next request back, it only shows as latency.
            pause = due - time.monotonic()
            if pause > 0:
                time.sleep(pause)
            begin = time.monotonic()
            try:
                if connection is None:
                    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
                connection.request("GET", path)
                answer = connection.getresponse()
                answer.read()
                ok = answer.status == 200
            except (OSError, http.client.HTTPException):
                ok, connection = False, None
            with lock:
                latencies.append((time.monotonic() - begin) * 1000)
                if not ok:
                    failures[0] += 1
            due += interval

    pool = [threading.Thread(target=run, args=(i / rate,)) for i in range(threads)]
    for thread in pool:
        thread.start()
    for thread in pool:
        thread.join()
    results.put((latencies, failures[0]))


class GetLoad:
    """rate GET requests a second on path, over processes x threads keep-alive connections."""

    def __init__(self, port, path, rate, processes=4, threads=8):
        self.rate, self.path = rate, path
        self._stop, self._results = multiprocessing.Event(), multiprocessing.Queue()
        self._processes = [multiprocessing.Process(target=_get_worker,
                                                   args=(port, path, rate / processes, threads, self._stop, self._results))
                           for _ in range(processes)] if rate > 0 else []

    def start(self):
        self._began = time.monotonic()
        for process in self._processes:
            process.start()
        return self

    def stop(self):
        """Ends the load; gives (requests a second, latency p50, p99, max in ms, failed requests) and
        keeps latencies, failures and seconds."""
        self.latencies, self.failures = [], 0
        self.seconds = time.monotonic() - self._began
        if not self._processes:
            return 0.0, float("nan"), float("nan"), float("nan"), 0
        self._stop.set()
        for _ in self._processes:
            part, failed = self._results.get()
            self.latencies.extend(part)
            self.failures += failed
        for process in self._processes:
            process.join()
        return (len(self.latencies) / self.seconds, *summary(self.latencies), self.failures)


def measure_intakes(port, event_id, listener_count, intake_count, label, results_file=None, get_rate=0,
                    what="bench", kernel_stamps=False, workers=None):
    """Plain desktop intakes, one a second, to event_id while listener_count listen (and get_rate GET
    /api/live a second ask): prints intake-to-frame p50, p99 and max; gives them. With kernel_stamps it
    also prints the same up to the kernel having each frame, and the pool's own delay after that; the
    results file then has those p50s and p99s too."""
    pool = ListenerPool(port, event_id, listener_count, workers=workers, kernel_stamps=kernel_stamps).start()
    load = GetLoad(port, f"/api/live?event_id={event_id}", get_rate).start()
    sent = {}
    answered = []
    for round_ in range(intake_count):
        begin = time.time()
        answer = json.loads(call(port, "PUT", f"/api/admin/sync/events/{event_id}/live",
                                 intake_body(1, 60, round_ + 0.5), what=what))
        sent[answer["version"]] = begin
        answered.append((time.time() - begin) * 1000)
        time.sleep(max(0.0, 1.0 - (time.time() - begin)))
    time.sleep(1.0)
    get_figures = load.stop()
    arrivals, _ = pool.stop(sent)
    latencies = [(at - sent[version]) * 1000 for version, times in arrivals.items() for at in times]
    missing = listener_count * len(sent) - len(latencies)
    p50, p99, top = summary(latencies)
    print(f"{label:<44} intakes {len(sent):3d}  frames {len(latencies):7d}  missing {missing:5d}  "
          f"p50 {p50:7.2f} ms  p99 {p99:7.2f} ms  max {top:7.2f} ms  "
          f"(intake answer p50 {summary(answered)[0]:.2f} ms)", flush=True)
    if get_rate:
        print(f"{'':<44} GET /api/live {get_figures[0]:.0f}/s  p50 {get_figures[1]:.2f} ms  "
              f"p99 {get_figures[2]:.2f} ms  max {get_figures[3]:.2f} ms  failed {get_figures[4]}", flush=True)
    extra = ""
    if kernel_stamps:
        kernel = pool.kernel_arrivals
        kernel_latencies = [(at - sent[version]) * 1000 for version, times in kernel.items() for at in times]
        delays = [(at - stamp) * 1000 for version, times in kernel.items()
                  for at, stamp in zip(arrivals.get(version, []), times)]
        k50, k99, _ = summary(kernel_latencies)
        d50, d99, dtop = summary(delays)
        print(f"{'':<44} kernel had the frame: {len(kernel_latencies):7d} frames  p50 {k50:7.2f} ms  "
              f"p99 {k99:7.2f} ms;  the pool's own delay p50 {d50:.2f} ms  p99 {d99:.2f} ms  max {dtop:.2f} ms",
              flush=True)
        extra = f"\t{k50:.2f}\t{k99:.2f}\t{d50:.2f}\t{d99:.2f}"
    if results_file:
        with open(results_file, "a") as out:
            out.write(f"{label}\t{p50:.2f}\t{p99:.2f}\t{top:.2f}{extra}\n")
    return p50, p99, top
