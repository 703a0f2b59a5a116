// Open dialogs, so that a key press reaches only the one in front: the highest level, and among equal levels the
// one opened last.
interface OpenModal {
  id: symbol
  level: number
  order: number
}

const open: OpenModal[] = []
let opened = 0

export function pushModal(id: symbol, level: number) {
  if (!open.some((m) => m.id === id)) open.push({ id, level, order: ++opened })
}

export function removeModal(id: symbol) {
  const at = open.findIndex((m) => m.id === id)
  if (at >= 0) open.splice(at, 1)
}

export function isFrontModal(id: symbol): boolean {
  let front: OpenModal | undefined
  for (const m of open) if (!front || m.level > front.level || (m.level === front.level && m.order > front.order)) front = m
  return front?.id === id
}
