// Builds /oss-licenses.json: the licences of the page's shipped npm packages (from package-lock.json and each
// package's own licence file) and of the C/C++ libraries the executable links (from Debian's copyright files).
import { execFileSync } from 'node:child_process'
import { existsSync, readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import type { Plugin } from 'vite'

interface OssPackage {
  name: string
  version: string
  license: string
  repository: string | null
  source: string | null
  kind: 'native' | 'npm'
  texts: number[]
}

interface NativeLibrary {
  name: string
  debianPackage: string
  license: string
  repository: string
}

export const NATIVE_LIBRARIES: NativeLibrary[] = [
  { name: 'libfido2', debianPackage: 'libfido2-1', license: 'BSD-2-Clause', repository: 'https://github.com/Yubico/libfido2' },
  { name: 'hidapi', debianPackage: 'libhidapi-hidraw0', license: 'GPL-3.0-only OR BSD-3-Clause OR LicenseRef-HIDAPI', repository: 'https://github.com/libusb/hidapi' },
  { name: 'libcbor', debianPackage: 'libcbor0.8', license: 'MIT', repository: 'https://github.com/PJK/libcbor' },
  { name: 'OpenSSL', debianPackage: 'libssl3', license: 'Apache-2.0', repository: 'https://github.com/openssl/openssl' },
  { name: 'libcurl', debianPackage: 'libcurl4', license: 'curl', repository: 'https://github.com/curl/curl' },
  { name: 'nlohmann-json', debianPackage: 'nlohmann-json3-dev', license: 'MIT', repository: 'https://github.com/nlohmann/json' },
  { name: 'fmt', debianPackage: 'libfmt9', license: 'MIT', repository: 'https://github.com/fmtlib/fmt' },
  { name: 'asio', debianPackage: 'libasio-dev', license: 'BSL-1.0', repository: 'https://github.com/chriskohlhoff/asio' },
  { name: 'GTK', debianPackage: 'libgtk-3-0', license: 'LGPL-2.1-or-later', repository: 'https://gitlab.gnome.org/GNOME/gtk' },
  { name: 'WebKitGTK', debianPackage: 'libwebkit2gtk-4.1-0', license: 'LGPL-2.1-or-later AND BSD-2-Clause', repository: 'https://github.com/WebKit/WebKit' },
  { name: 'Brotli', debianPackage: 'libbrotli1', license: 'MIT', repository: 'https://github.com/google/brotli' },
]

const LICENSE_FILE = /^(licen[cs]e|copying|notice)(\.|-|$)/i

class TextTable {
  readonly texts: string[] = []
  private readonly index = new Map<string, number>()
  add(text: string): number {
    const known = this.index.get(text)
    if (known !== undefined) return known
    this.texts.push(text)
    this.index.set(text, this.texts.length - 1)
    return this.texts.length - 1
  }
}

function repositoryUrl(field: unknown): string | null {
  const raw = typeof field === 'string' ? field : (field as { url?: string } | undefined)?.url
  if (!raw) return null
  return raw.replace(/^git\+/, '').replace(/\.git$/, '').replace(/^git:\/\//, 'https://').replace(/^github:/, 'https://github.com/')
}

function npmPackages(root: string, table: TextTable): OssPackage[] {
  const lock = JSON.parse(readFileSync(join(root, 'package-lock.json'), 'utf8')) as {
    packages: Record<string, { version?: string; license?: string; resolved?: string; dev?: boolean; devOptional?: boolean }>
  }
  const result: OssPackage[] = []
  for (const [path, entry] of Object.entries(lock.packages)) {
    // Only what ships in the page: development tools are not part of the application.
    if (!path || entry.dev || entry.devOptional) continue
    const dir = join(root, path)
    const name = path.slice(path.lastIndexOf('node_modules/') + 'node_modules/'.length)
    let manifest: { license?: unknown; repository?: unknown } = {}
    try {
      manifest = JSON.parse(readFileSync(join(dir, 'package.json'), 'utf8'))
    } catch {
      // Not installed here: the lock's data still names it.
    }
    const texts = existsSync(dir)
      ? readdirSync(dir)
          .filter((f) => LICENSE_FILE.test(f))
          .sort()
          .map((f) => table.add(readFileSync(join(dir, f), 'utf8').trimEnd()))
      : []
    result.push({
      name,
      version: entry.version ?? '',
      license: entry.license ?? (typeof manifest.license === 'string' ? manifest.license : 'UNKNOWN'),
      repository: repositoryUrl(manifest.repository),
      source: entry.resolved ?? null,
      kind: 'npm',
      texts,
    })
  }
  return result
}

function debianVersion(pkg: string): string {
  try {
    return execFileSync('dpkg-query', ['-W', '-f=${Version}', pkg], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim()
  } catch {
    return ''
  }
}

function nativePackages(table: TextTable): OssPackage[] {
  return NATIVE_LIBRARIES.map((lib) => {
    const copyright = `/usr/share/doc/${lib.debianPackage}/copyright`
    const texts = existsSync(copyright) ? [table.add(readFileSync(copyright, 'utf8').trimEnd())] : []
    return { name: lib.name, version: debianVersion(lib.debianPackage), license: lib.license, repository: lib.repository, source: null, kind: 'native', texts }
  })
}

export function buildOssLicenseList(root: string) {
  const table = new TextTable()
  const packages = [...nativePackages(table), ...npmPackages(root, table)]
  return { texts: table.texts, packages }
}

/** Emits oss-licenses.json beside index.html. */
export function ossLicensesPlugin(root: string): Plugin {
  return {
    name: 'corvyn-oss-licenses',
    apply: 'build',
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: 'oss-licenses.json', source: JSON.stringify(buildOssLicenseList(root)) })
    },
  }
}
