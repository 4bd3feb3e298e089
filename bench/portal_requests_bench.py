#!/usr/bin/env python3
"""The portal requests of steady work: the dashboard open on its first view,
signed in, against a fake portal that counts every request, while an agent
writes a file of a project every two seconds and the user moves between the
project's view, Today and Inbox every 20 s. The portal answers the identity
and status as a real one, an empty list of teams and projects, and 404 to
the decision requests (a portal without them), as a real older one does.

    bench/portal_requests_bench.sh <mervoline executable> [seconds]

Prints the requests of the measured window scaled to an hour, in all and
by path.
"""
import collections
import json
import os
import sys
import threading
import time

from view_bench_common import GO_AND_CALL, ViewBench
from webkit_session import PortalHandler, serve_portal, sign_in, with_portal, write_config

bench = ViewBench()
SECONDS = int(sys.argv[3]) if len(sys.argv) > 3 else 180
WARM_UP = 20

counts = collections.Counter()
counting = {'on': False}
lock = threading.Lock()
IDENTITY = {'id': 1, 'email': 'ewa@example.org', 'name': 'Ewa Lis', 'team_id': 5,
            'teams': [{'id': 5, 'name': 'Fundacja', 'slug': 'fundacja'}], 'role': 'USER', 'groups': []}


class Portal(PortalHandler):
    def count(self):
        with lock:
            if counting['on']:
                counts[self.command + ' ' + self.path.split('?')[0]] += 1

    def do_GET(self):
        self.count()
        path = self.path.split('?')[0]
        if path == '/api/status':
            return self.answer(200, {'checks': {'db': 'ok'}, 'version': '9'})
        if path == '/api/v1/sync/manifest':
            return self.answer(200, {'teams': []})
        if path.endswith('/decision-requests'):
            return self.answer(404, {'error': 'not_found'})
        if path.endswith('/me') or path.endswith('/identity'):
            return self.answer(200, IDENTITY)
        return self.answer(200, {})

    def do_POST(self):
        self.count()
        return self.answer(200, {})


portal, base = serve_portal(Portal)
write_config(bench.config, dashboard_url=base, workspace_root=bench.root)
sign_in(bench.config, identity=IDENTITY)
session = bench.session(with_portal(bench.scratch, bench.program, base), helpers=GO_AND_CALL)
projects = [os.path.join(bench.root, name) for name in sorted(os.listdir(bench.root))
            if os.path.isfile(os.path.join(bench.root, name, '_project.md'))]
written = os.path.join(projects[0] if projects else bench.root, 'agent-notes.md')
views = [{'kind': 'project', 'path': os.path.join(projects[0], '_project.md')} if projects else {'kind': 'tasks'},
         {'kind': 'today'}, {'kind': 'inbox'}]
try:
    bench.open_dashboard()
    started = time.time()
    step = 0
    while time.time() - started < WARM_UP + SECONDS:
        if not counting['on'] and time.time() - started >= WARM_UP:
            with lock:
                counting['on'] = True
            measured_from = time.time()
        with open(written, 'a') as f:
            f.write('- a line the agent wrote at %d\n' % step)
        if step % 10 == 0:
            view = views[(step // 10) % len(views)]
            session.script("go(%s); done(true);" % json.dumps(view))
        step += 1
        time.sleep(2)
    with lock:
        counting['on'] = False
        measured = time.time() - measured_from
        total = sum(counts.values())
        per_path = counts.most_common(12)
finally:
    session.close()
    portal.shutdown()

scale = 3600.0 / measured
print('portal requests of steady work: %d in %.0f s, %.0f an hour' % (total, measured, total * scale))
for path, n in per_path:
    print('  %6.0f an hour  %s' % (n * scale, path))
