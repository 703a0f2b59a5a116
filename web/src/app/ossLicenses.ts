export type OssKind = 'native' | 'npm'

export interface OssLicensePackage {
  name: string
  version: string
  license: string
  repository?: string | null
  source?: string | null
  kind: OssKind | string
  texts: number[]
}

export interface OssLicenseList {
  texts: string[]
  packages: OssLicensePackage[]
}

export interface OssLicenseGroup {
  key: string
  name: string
  kind: string
  license: string
  repository: string | null
  sources: string[]
  texts: number[]
}

/** One row per kind and name, in order of first appearance; licences, sources and texts merged without repeats. */
export function groupPackages(packages: OssLicensePackage[]): OssLicenseGroup[] {
  const groups = new Map<string, OssLicenseGroup>()
  for (const pkg of packages) {
    const key = `${pkg.kind}:${pkg.name}`
    let group = groups.get(key)
    if (!group) {
      group = { key, name: pkg.name, kind: pkg.kind, license: pkg.license, repository: null, sources: [], texts: [] }
      groups.set(key, group)
    } else if (!group.license.split(' / ').includes(pkg.license)) {
      group.license = `${group.license} / ${pkg.license}`
    }
    if (!group.repository && pkg.repository) group.repository = pkg.repository
    if (pkg.source && !group.sources.includes(pkg.source)) group.sources.push(pkg.source)
    for (const index of pkg.texts ?? []) if (!group.texts.includes(index)) group.texts.push(index)
  }
  return [...groups.values()]
}

export function filterGroups(groups: OssLicenseGroup[], filter: string): OssLicenseGroup[] {
  const needle = filter.trim().toLowerCase()
  if (!needle) return groups
  return groups.filter((g) => g.name.toLowerCase().includes(needle) || g.license.toLowerCase().includes(needle))
}
