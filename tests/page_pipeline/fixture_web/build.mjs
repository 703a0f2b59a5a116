// Stands in for the page's Vite build: copies src/ into --outDir, the script under a content-hashed name.
import { createHash } from 'node:crypto'
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'

const outDir = process.argv[process.argv.indexOf('--outDir') + 1]
if (process.argv.includes('--emptyOutDir')) rmSync(outDir, { recursive: true, force: true })
mkdirSync(join(outDir, 'assets'), { recursive: true })
const script = readFileSync('src/main.js')
const hash = createHash('sha256').update(script).digest('hex').slice(0, 8)
writeFileSync(join(outDir, 'assets', `index-${hash}.js`), script)
writeFileSync(join(outDir, 'index.html'), `<script type="module" src="/assets/index-${hash}.js"></script>\n`)
