#!/usr/bin/env python3
"""mvl-invoke's listing of the command table and its agent lookup.

    invoke_listing.py MVL_INVOKE

--list --args gives every command of --list with its kind and arguments as
the table decodes them, --describe one command an argument a line, and an
unknown name exits 1. Like the desktop program, mvl-invoke finds the agents
installed with the program after the user's own on the PATH.
"""
import os
import subprocess
import sys
import tempfile

invoke = sys.argv[1]
failures = []


def check(name, ok, detail=''):
    print(('ok   ' if ok else 'FAIL ') + name + ('' if ok else ': %s' % (detail,)))
    if not ok:
        failures.append(name)


with tempfile.TemporaryDirectory() as tmp:
    home = os.path.join(tmp, 'home')
    os.makedirs(home)
    env = dict(HOME=home, XDG_CONFIG_HOME=os.path.join(home, '.config'),
               XDG_DATA_HOME=os.path.join(home, '.local', 'share'), PATH='/usr/bin:/bin',
               MVL_CLAUDE_RELEASE_BASE='http://127.0.0.1:9')

    def run(*args, path=None):
        return subprocess.run([invoke, *args], env=dict(env, PATH=path or env['PATH']),
                              capture_output=True, text=True, timeout=60)

    names = run('--list').stdout.split()
    listed = run('--list', '--args')
    lines = listed.stdout.splitlines()
    check('--list --args has a line for every command, in the same order',
          listed.returncode == 0 and [line.split(' ')[0] for line in lines] == names, listed.stderr)
    for line in ('pick_workspace async', 'pick_folder async', 'set_workspace sync path: string',
                 'get_workspace sync', 'paths_exist sync paths: array of string',
                 'agent_start async id: string, tool: string, rows: integer, cols: integer, '
                 'cwd?: string, sessionId?: string, label?: string'):
        check('listed: ' + line, line in lines, [l for l in lines if l.startswith(line.split(' ')[0] + ' ')])
    check('every line names a kind', all(line.split(' ')[1] in ('sync', 'async') for line in lines))

    described = run('--describe', 'set_workspace')
    check('--describe prints one argument a line',
          described.returncode == 0 and described.stdout == 'set_workspace (sync)\n  path: string\n',
          described.stdout)
    described = run('--describe', 'activity_list')
    check('--describe marks an argument that may be left out',
          described.stdout == 'activity_list (sync)\n  limit?: integer  (may be left out)\n', described.stdout)
    check('--describe of a command without arguments says so',
          run('--describe', 'pick_folder').stdout == 'pick_folder (async)\n  no arguments\n')
    unknown = run('--describe', 'no_such_command')
    check('an unknown name exits 1', unknown.returncode == 1 and
          unknown.stderr == 'Command no_such_command not found\n', (unknown.returncode, unknown.stderr))
    check('--args without --list is a usage error', run('--args').returncode == 2)

    bundled = os.path.join(os.path.dirname(os.path.realpath(invoke)), 'resources', 'agents', 'bin')
    if os.path.isdir(bundled):
        for tool in ('claude', 'codex'):
            found = run('agent_status', '{"tool":"%s"}' % tool)
            check('%s is found among the bundled agents' % tool,
                  found.returncode == 0 and '"path":"%s"' % os.path.join(bundled, tool) in found.stdout,
                  found.stdout + found.stderr)
        own = os.path.join(tmp, 'bin')
        os.makedirs(own)
        with open(os.path.join(own, 'codex'), 'w') as f:
            f.write('#!/bin/sh\necho codex-cli 0.0.1\n')
        os.chmod(os.path.join(own, 'codex'), 0o755)
        found = run('agent_status', '{"tool":"codex"}', path=own + ':/usr/bin:/bin')
        check("the user's own codex on the PATH comes first",
              '"path":"%s"' % os.path.join(own, 'codex') in found.stdout, found.stdout + found.stderr)
    else:
        print('skip the agent lookup: no bundled agents beside', invoke)

sys.exit(1 if failures else 0)
