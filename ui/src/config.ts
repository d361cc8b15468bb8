// The project site against which the page resolves the site's relative addresses (set by the build).
export const siteBase: string = import.meta.env.VITE_ORV_SITE_BASE;
