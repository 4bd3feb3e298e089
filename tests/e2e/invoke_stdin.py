#!/usr/bin/env python3
"""mvl-invoke --stdin drives an agent terminal across several commands: it
starts the stand-in claude, types a line, resizes the terminal, stops the
agent, and the output and exit events come in order, each a JSON line.

    invoke_stdin.py MVL_INVOKE FAKE_CLAUDE_DIR
"""
import json
import os
import queue
import subprocess
import sys
import tempfile
import threading
import time

invoke, agent_dir = sys.argv[1], sys.argv[2]


def fail(why, lines):
    print('FAIL:', why)
    for line in lines[-40:]:
        print('  ', line)
    sys.exit(1)


with tempfile.TemporaryDirectory() as tmp:
    home = os.path.join(tmp, 'home')
    workspace = os.path.join(tmp, 'ws')
    os.makedirs(home)
    os.makedirs(os.path.join(workspace, 'Proj'))
    # The pinned claude runtime is never fetched: its release base is a
    # closed loopback port, so the stand-in on the PATH is taken.
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME='', XDG_DATA_HOME='', XDG_CACHE_HOME='',
               PATH=f'{agent_dir}:/usr/local/bin:/usr/bin:/bin',
               MVL_CLAUDE_RELEASE_BASE='http://127.0.0.1:9')
    env.pop('MVL_DB_ROOT', None)
    config = json.loads(subprocess.run([invoke, 'get_config'], env=env, check=True,
                                       capture_output=True, text=True).stdout)
    config['workspace_root'] = workspace
    subprocess.run([invoke, 'save_config', json.dumps({'config': config})], env=env, check=True,
                   capture_output=True)

    child = subprocess.Popen([invoke, '--stdin'], env=env, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True, bufsize=1)
    lines = queue.Queue()
    seen = []
    def pump():
        for raw in child.stdout:
            lines.put(raw)
        lines.put(None)

    threading.Thread(target=pump, daemon=True).start()
    screen = {'text': ''}

    def send(name, args=None, **extra):
        child.stdin.write(json.dumps({'name': name, 'args': args or {}, **extra}) + '\n')
        child.stdin.flush()

    def until(test, why, seconds=15):
        deadline = time.time() + seconds
        while time.time() < deadline:
            try:
                raw = lines.get(timeout=0.2)
            except queue.Empty:
                continue
            if raw is None:
                fail(f'the output ended while waiting for {why}', seen)
            seen.append(raw.rstrip('\n'))
            line = json.loads(raw)
            if line.get('event') == 'agent-output:t1':
                screen['text'] += bytes(line['payload']).decode('utf-8', 'replace')
            if test(line):
                return line
        fail(f'no {why} within {seconds} s', seen)

    def answered(name):
        return lambda line: line.get('name') == name and ('answer' in line or 'error' in line)

    # A line that is no command is refused with its number; an unknown
    # command is answered like any other.
    child.stdin.write('not json\n')
    send('no_such_command', id=7)
    refused = until(lambda l: 'line' in l, 'the refusal of line 1')
    if refused['line'] != 1:
        fail('wrong line number', seen)
    unknown = until(answered('no_such_command'), 'the unknown command\'s answer')
    if unknown.get('error') != 'Command no_such_command not found' or unknown.get('id') != 7:
        fail('wrong answer for an unknown command', seen)

    send('agent_start', {'id': 't1', 'tool': 'claude', 'rows': 24, 'cols': 80,
                         'cwd': os.path.join(workspace, 'Proj')})
    start = until(answered('agent_start'), 'the answer of agent_start')
    if start.get('answer', 'missing') != {'attached': False, 'from': None}:
        fail('agent_start failed', seen)
    until(lambda l: 'FAKE CLAUDE READY' in screen['text'], 'the agent\'s first screen')

    send('agent_input', {'id': 't1', 'data': 'hello\r'})
    until(lambda l: 'You chose: hello' in screen['text'], 'the echo of the typed line')
    send('agent_resize', {'id': 't1', 'rows': 30, 'cols': 100})
    if until(answered('agent_resize'), 'the answer of agent_resize').get('answer', 'x') is not None:
        fail('agent_resize failed', seen)
    send('agent_input', {'id': 't1', 'data': 'size\r'})
    until(lambda l: 'SIZE 30 100' in screen['text'], 'the new size in the agent\'s output')

    send('agent_stop', {'id': 't1'})
    until(lambda l: l.get('event') == 'agent-exit:t1', 'the exit event')
    child.stdin.close()
    while True:
        raw = lines.get(timeout=30)
        if raw is None:
            break
        seen.append(raw.rstrip('\n'))
        if json.loads(raw).get('event') == 'agent-output:t1':
            fail('output after the exit event', seen)
    if child.wait(timeout=30) != 0:
        fail(f'exit code {child.returncode}', seen)

    events = [json.loads(l).get('event') for l in seen]
    first_output = events.index('agent-output:t1')
    if not first_output < events.index('agent-exit:t1'):
        fail('the exit came before the output', seen)
    print('mvl-invoke --stdin drives an agent terminal: ok')
