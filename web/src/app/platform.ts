/** The platform the page was built for: the page is embedded in an executable built for one platform. */
export type Platform = 'linux' | 'macos' | 'windows'

export const pagePlatform: Platform = __CORVYN_PLATFORM__

/** The platforms in the order the help shows them: this one first. */
export function platformsFirst(current: Platform): Platform[] {
  return [current, ...(['linux', 'macos', 'windows'] as const).filter((p) => p !== current)]
}
