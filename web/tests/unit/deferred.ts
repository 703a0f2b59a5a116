/** A promise answered from outside: a reply the test holds back, then releases or fails when it chooses. */
export function deferred<T>() {
  let release!: (value: T) => void
  let fail!: (error: unknown) => void
  const promise = new Promise<T>((resolve, reject) => {
    release = resolve
    fail = reject
  })
  return { promise, release, fail }
}

export type Deferred<T> = ReturnType<typeof deferred<T>>
