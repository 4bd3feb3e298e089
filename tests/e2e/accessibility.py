#!/usr/bin/env python3
"""axe-core inside the program's own view, on every view of the screenshots
(screenshots.py), in English and in Polish.

    accessibility.py <mervoline executable> <axe.min.js>

Fails on any violation of impact "serious" or "critical" and prints each:
the rule, what it asks, and the elements that break it.
"""
import json
import sys

import screenshots

PROGRAM, AXE = sys.argv[1], sys.argv[2]
with open(AXE, encoding='utf-8') as f:
    AXE_SOURCE = f.read()

# The script runs as the driver's, not the page's, so the page's script
# policy does not apply to it. axe.run answers with the violations only.
RUN = """
if (!window.axe) { %s }
window.axe.run(document, {resultTypes: ['violations']}).then(
  (results) => done({ok: true, violations: results.violations.map((v) => ({
    id: v.id, impact: v.impact, help: v.help,
    nodes: v.nodes.map((n) => ({target: n.target.join(' '), summary: n.failureSummary, html: n.html.slice(0, 160)}))}))}),
  (error) => done({ok: false, error: String(error)}));
""" % AXE_SOURCE

BLOCKING = ('serious', 'critical')
failures = []
checked = []


def check(session, name, locale):
    view = '%s-%s' % (name, locale)
    answer = session.script(RUN)
    if not isinstance(answer, dict) or not answer.get('ok'):
        failures.append(view)
        print('FAIL %s: axe did not run: %s' % (view, json.dumps(answer)[:400]))
        return
    checked.append(view)
    blocking = [v for v in answer['violations'] if v['impact'] in BLOCKING]
    if not blocking:
        quieter = ', '.join('%s (%s)' % (v['id'], v['impact']) for v in answer['violations'])
        print('PASS %s%s' % (view, '; also ' + quieter if quieter else ''))
        return
    failures.append(view)
    print('FAIL %s: %d serious or critical violation(s)' % (view, len(blocking)))
    for violation in blocking:
        print('  [%s] %s: %s' % (violation['impact'], violation['id'], violation['help']))
        for node in violation['nodes'][:8]:
            print('    at %s' % node['target'])
            print('       %s' % node['html'])
            for line in (node['summary'] or '').splitlines():
                print('       %s' % line)
        if len(violation['nodes']) > 8:
            print('    ... and %d more' % (len(violation['nodes']) - 8))


shown = screenshots.visit_views(PROGRAM, check)
expected = 2 * len(screenshots.VIEWS)
if shown is None:
    sys.exit(1)
if shown != expected:
    print('FAIL only %d of %d views came up' % (shown, expected))
print('%d views checked, %d failed' % (len(checked), len(failures)))
sys.exit(0 if not failures and shown == expected else 1)
