/** Ctrl+A, or Cmd+A on a Mac, with no other modifier: select all. */
export function isSelectAllKey(event: KeyboardEvent): boolean {
  return event.ctrlKey !== event.metaKey && !event.altKey && !event.shiftKey && event.key.toLowerCase() === 'a'
}
