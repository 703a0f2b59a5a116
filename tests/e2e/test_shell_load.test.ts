// The test shell under load: a long run of calls to its virtual key keeps its memory flat; event streams and clients that send their headers slowly hold connections, yet
// the page's calls are answered; headers that take too long and connections past the limit are refused with
// a reason; calls too large or too deeply nested are refused with a reason, unread or before they can harm
// the shell; a refusal inside a chunked body closes the connection.
import { readFileSync } from 'node:fs'
import { connect, type Socket } from 'node:net'
import { afterEach, describe, expect, it } from 'vitest'
import { endStarted, httpRequest, startShell, type TestShell } from './harness'

let shell: TestShell | undefined
const sockets: Socket[] = []
const timers: NodeJS.Timeout[] = []

afterEach(async () => {
  for (const timer of timers.splice(0)) clearInterval(timer)
  for (const socket of sockets.splice(0)) socket.destroy()
  await endStarted()
})

function open(s: TestShell, text: string): Promise<Socket> {
  return new Promise((resolve, reject) => {
    const socket = connect(s.port, '127.0.0.1', () => {
      socket.write(text)
      resolve(socket)
    })
    socket.on('error', () => {})
    socket.once('error', reject)
    sockets.push(socket)
  })
}

// The first bytes the shell sends back on `socket`, or '' when nothing comes within `ms`.
function firstReply(socket: Socket, ms: number): Promise<string> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(''), ms)
    let text = ''
    socket.on('data', (chunk) => {
      text += chunk.toString('utf8')
      if (text.includes('\r\n\r\n') && /\}\s*$/.test(text)) {
        clearTimeout(timer)
        resolve(text)
      }
    })
  })
}

// Everything the shell sends on `socket` until it closes the connection or `ms` pass, and whether it closed.
function untilClosed(socket: Socket, ms: number): Promise<{ text: string; closed: boolean }> {
  return new Promise((resolve) => {
    let text = ''
    const timer = setTimeout(() => resolve({ text, closed: false }), ms)
    socket.on('data', (chunk) => (text += chunk.toString('utf8')))
    socket.on('end', () => {
      clearTimeout(timer)
      resolve({ text, closed: true })
    })
  })
}

function within<T>(promise: Promise<T>, ms: number, what: string): Promise<T> {
  return Promise.race([promise, new Promise<T>((_, reject) => setTimeout(() => reject(new Error(`${what}: no answer in ${ms} ms`)), ms))])
}

const nameCall = { method: 'POST', path: '/ipc', body: '{"cmd":"plugin:app|name"}' }

describe('the test shell under load', () => {
  it('answers calls while event streams and slow senders hold connections', async () => {
    const s = (shell = await startShell())
    const host = `Host: 127.0.0.1:${s.port}\r\n`
    for (let i = 0; i < 15; i++) {
      await open(s, `GET /events HTTP/1.1\r\n${host}X-Corvyn-Token: ${s.token}\r\n\r\n`)
    }
    for (let i = 0; i < 20; i++) {
      const socket = await open(s, `POST /ipc HTTP/1.1\r\n${host}`)
      timers.push(setInterval(() => socket.write(`X-Drip-${i}: 1\r\n`), 2000))
    }
    const reply = await within(httpRequest(s, nameCall), 10_000, 'POST /ipc')
    expect(reply.status).toBe(200)
    expect(JSON.parse(reply.body)).toEqual({ ok: true, value: 'Corvyn Keystead Manager' })
  })

  it('answers calls while 200 clients drip their headers, and drops each of those at its header deadline', async () => {
    const s = (shell = await startShell())
    const host = `Host: 127.0.0.1:${s.port}\r\n`
    for (let i = 0; i < 15; i++) {
      await open(s, `GET /events HTTP/1.1\r\n${host}X-Corvyn-Token: ${s.token}\r\n\r\n`)
    }
    const slow: Array<Promise<string>> = []
    for (let i = 0; i < 200; i++) {
      const socket = await open(s, `POST /ipc HTTP/1.1\r\n${host}`)
      // A header line every second would have kept a per-read time-out from ever expiring.
      timers.push(setInterval(() => socket.write(`X-Drip-${i}: 1\r\n`), 1000))
      slow.push(firstReply(socket, 20_000))
    }
    for (let round = 0; round < 3; round++) {
      const reply = await within(httpRequest(s, nameCall), 5_000, 'POST /ipc')
      expect(reply.status).toBe(200)
      expect(JSON.parse(reply.body)).toEqual({ ok: true, value: 'Corvyn Keystead Manager' })
    }
    // Ten seconds after it connected, a request whose headers are still coming is answered and closed.
    const dropped = await Promise.all(slow)
    expect(dropped.filter((text) => /^HTTP\/1\.1 408 /.test(text))).toHaveLength(200)
    expect(dropped[0]).toContain('"error":"the request\'s headers did not arrive in time"')
  })

  it('refuses a connection at once while 512 others wait for their headers, and serves again once they go', async () => {
    const s = (shell = await startShell())
    const waiting: Socket[] = []
    for (let i = 0; i < 512; i++) waiting.push(await open(s, `GET / HTTP/1.1\r\n`))
    // The 513th: a whole request, refused without waiting for a deadline.
    const over = await open(s, `POST /ipc HTTP/1.1\r\nHost: 127.0.0.1:${s.port}\r\nX-Corvyn-Token: ${s.token}\r\n` +
      'Content-Type: application/json\r\nContent-Length: 25\r\n\r\n{"cmd":"plugin:app|name"}')
    const refused = await firstReply(over, 3_000)
    expect(refused).toMatch(/^HTTP\/1\.1 503 /)
    expect(refused).toContain('"error":"too many connections"')
    for (const socket of waiting) socket.destroy()
    // The shell notices the closed connections as it polls them: until it has, a call may still be refused.
    let status = 503
    for (let attempt = 0; attempt < 100 && status === 503; attempt++) {
      if (attempt > 0) await new Promise((resolve) => setTimeout(resolve, 100))
      status = (await within(httpRequest(s, nameCall), 5_000, 'POST /ipc')).status
    }
    expect(status).toBe(200)
  })

  it('answers calls sent together on one connection, each once and in order', async () => {
    const s = (shell = await startShell())
    const call = (cmd: string) => {
      const body = JSON.stringify({ cmd })
      return `POST /ipc HTTP/1.1\r\nHost: 127.0.0.1:${s.port}\r\nX-Corvyn-Token: ${s.token}\r\n` +
        `Content-Type: application/json\r\nContent-Length: ${body.length}\r\n\r\n${body}`
    }
    // The second request arrives with the first, read ahead while waiting for the first one's headers.
    const socket = await open(s, call('plugin:app|name') + call('plugin:app|version'))
    const text = await new Promise<string>((resolve) => {
      let received = ''
      const timer = setTimeout(() => resolve(received), 5_000)
      socket.on('data', (chunk) => {
        received += chunk.toString('utf8')
        if (received.includes('"value":"1.0.0"}')) {
          clearTimeout(timer)
          resolve(received)
        }
      })
    })
    const bodies = text.split('\r\n\r\n').slice(1).map((part) => part.slice(0, part.indexOf('}') + 1))
    expect(bodies).toEqual(['{"ok":true,"value":"Corvyn Keystead Manager"}', '{"ok":true,"value":"1.0.0"}'])
  })

  it('refuses a call over 48 MiB before reading it, and a deeply nested one while parsing', async () => {
    const s = (shell = await startShell())
    const declared = 48 * 1024 * 1024 + 1
    const socket = await open(
      s,
      `POST /ipc HTTP/1.1\r\nHost: 127.0.0.1:${s.port}\r\nX-Corvyn-Token: ${s.token}\r\n` +
        `Content-Type: application/json\r\nContent-Length: ${declared}\r\n\r\n{"cmd":`,
    )
    const refused = await firstReply(socket, 10_000)
    expect(refused).toMatch(/^HTTP\/1\.1 413 /)
    expect(refused).toContain(`"error":"the call is ${declared} bytes, more than the 50331648 bytes a call may have"`)

    const deep = await httpRequest(s, { method: 'POST', path: '/ipc', body: `{"cmd":"x","args":{"a":${'['.repeat(53000)}${']'.repeat(53000)}}}` })
    expect(deep.status).toBe(400)
    expect(JSON.parse(deep.body).error).toContain('nested deeper than 64 levels')
    expect((await httpRequest(s, nameCall)).status).toBe(200)
  })

  it('closes a connection whose chunked body it refused part-way, so the rest is never read as a request', async () => {
    const s = (shell = await startShell())
    const head = `Host: 127.0.0.1:${s.port}\r\nX-Corvyn-Token: ${s.token}\r\nContent-Type: application/json\r\n`
    const inner = '{"cmd":"plugin:app|version"}'
    const smuggled = `POST /ipc HTTP/1.1\r\n${head}Content-Length: ${inner.length}\r\n\r\n${inner}`
    // A chunk size that is not hexadecimal ends the body's reading after its first chunk.
    const socket = await open(s, `POST /ipc HTTP/1.1\r\n${head}Transfer-Encoding: chunked\r\n\r\n5\r\n{"cmd\r\nzz\r\n${smuggled}`)
    const { text, closed } = await untilClosed(socket, 3_000)
    expect(text).toMatch(/^HTTP\/1\.1 400 /)
    expect(text.match(/HTTP\/1\.1 /g)).toHaveLength(1)
    expect(text).not.toContain('1.0.0')
    expect(closed).toBe(true)
  })

  it('names the limit that refused a form-encoded call: the HTTP library\'s 8192 bytes for such bodies', async () => {
    const s = (shell = await startShell())
    const head = `POST /ipc HTTP/1.1\r\nHost: 127.0.0.1:${s.port}\r\nX-Corvyn-Token: ${s.token}\r\n`
    const call = (length: number) => `{"cmd":"plugin:app|name","pad":"${'x'.repeat(length - 34)}"}`
    // What a client sends without a content type of its own (curl --data, for one).
    const form = (length: number) => `${head}Content-Type: application/x-www-form-urlencoded\r\nContent-Length: ${length}\r\n\r\n${call(length)}`
    expect(await firstReply(await open(s, form(8192)), 5_000)).toMatch(/^HTTP\/1\.1 200 /)
    const refused = await firstReply(await open(s, form(8245)), 5_000)
    expect(refused).toMatch(/^HTTP\/1\.1 413 /)
    expect(refused).toContain('"error":"the call is 8245 bytes, more than the 8192 bytes an application/x-www-form-urlencoded body may have"')
    const chunked = `${head}Content-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n` +
      `${(9000).toString(16)}\r\n${call(9000)}\r\n0\r\n\r\n`
    expect(await firstReply(await open(s, chunked), 5_000)).toContain('"error":"the call is 9000 bytes, more than the 8192 bytes')
    // A JSON call of the same size is served.
    const json = `${head}Content-Type: application/json\r\nContent-Length: 8245\r\n\r\n${call(8245)}`
    expect(await firstReply(await open(s, json), 5_000)).toMatch(/^HTTP\/1\.1 200 /)
  })
})

// The shell's resident memory in KiB (the shell is this test's child, so /proc shows it).
function residentKib(pid: number): number {
  return Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))![1])
}

describe('a long run through the test shell', () => {
  it('keeps its memory flat over 10,000 calls that reach the virtual key', async () => {
    const s = (shell = await startShell({ virtualKeys: ['fido2-pin'] }))
    expect((await s.control('passkeys', { count: 2 })).ok).toBe(true)
    // Each one opens the key and sends it a few commands.
    const calls = [
      { cmd: 'get_device_info', args: {} },
      { cmd: 'get_pin_retries', args: {} },
      { cmd: 'list_passkeys', args: { pin: '123456' } },
      { cmd: 'get_device_status', args: {} },
      { cmd: 'get_passkey_metadata', args: { pin: '123456' } },
    ].map((c) => ({ method: 'POST', path: '/ipc', body: JSON.stringify(c) }))
    // Four calls at a time, as a busy page makes them.
    let made = 0
    const run = async (until: number) => {
      const lane = async () => {
        while (made < until) {
          const reply = await httpRequest(s, calls[made++ % calls.length])
          if (!JSON.parse(reply.body).ok) throw new Error(`a call failed: ${reply.body}`)
        }
      }
      await Promise.all([lane(), lane(), lane(), lane()])
    }
    await run(1000)
    const afterFirstThousand = residentKib(s.pid)
    await run(10_000)
    const atEnd = residentKib(s.pid)
    expect(atEnd - afterFirstThousand, `${afterFirstThousand} KiB after 1,000 calls, ${atEnd} KiB after 10,000`).toBeLessThan(20 * 1024)
  }, 120_000)
})
