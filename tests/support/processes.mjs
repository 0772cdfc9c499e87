// Child processes of the suites: started with their output kept, ready once they print their own line
// (another process answering on the same port proves nothing), and ended with the test process however
// it ends, so no suite leaves a server behind.
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = fileURLToPath(new URL('../..', import.meta.url));

const running = new Set();
process.once('exit', () => {
  for (const child of running) child.kill('SIGKILL');
});

/**
 * A program of the build: the one the environment variable names, else the test build's, else the
 * release build's (`relative` is its path inside a build tree, e.g. "host/tavrin"); undefined when none.
 */
export function builtProgram(variable, relative) {
  return [
    process.env[variable],
    path.join(ROOT, 'build/test', relative),
    path.join(ROOT, 'build/release', relative),
  ].find((candidate) => candidate && existsSync(candidate));
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const exited = (child) => child.exitCode !== null || child.signalCode !== null;

/**
 * Starts `bin` and resolves once its output matches `ready`, with the child, the match and everything it
 * printed so far. Rejects, with that output, when the child exits first or stays silent past `timeoutMs`.
 * `echo` copies the child's standard error to ours as it comes.
 */
export function launch(bin, args, { ready, timeoutMs = 20000, env = {}, echo = false }) {
  return new Promise((resolve, reject) => {
    const child = spawn(bin, args, {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: { ...process.env, ASAN_OPTIONS: process.env.ASAN_OPTIONS ?? 'detect_leaks=0', ...env },
    });
    running.add(child);
    child.once('exit', () => running.delete(child));
    let output = '';
    const name = bin.split('/').pop();
    const fail = (why) => {
      clearTimeout(timer);
      const error = new Error(`${name} ${why}\n${output}`);
      error.output = output;
      reject(error);
    };
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      fail(`did not start in ${timeoutMs} ms`);
    }, timeoutMs);
    const seen = (chunk) => {
      output += chunk;
      const match = ready.exec(output);
      if (match) {
        clearTimeout(timer);
        resolve({ child, match, output: () => output });
      }
    };
    child.stdout.setEncoding('utf8').on('data', seen);
    child.stderr.setEncoding('utf8').on('data', (chunk) => {
      if (echo) process.stderr.write(chunk);
      seen(chunk);
    });
    child.once('error', (error) => fail(`could not start: ${error.message}`));
    child.once('exit', (code, signal) => fail(`exited before it was ready (${code ?? signal})`));
  });
}

/** Whether a process runs: a zombie nobody has reaped yet does not. */
export function processRuns(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    // The command name in brackets may itself hold ") ", so the state follows the last one.
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
  } catch {
    return false;
  }
}

/** Sends `signal` and waits for the exit; a child still there after `graceMs` is killed. */
export function stopProcess(child, signal = 'SIGTERM', graceMs = 10000) {
  if (exited(child)) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => child.kill('SIGKILL'), graceMs);
    child.once('exit', () => {
      clearTimeout(timer);
      resolve();
    });
    child.kill(signal);
  });
}
