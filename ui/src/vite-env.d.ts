interface ImportMetaEnv {
  readonly VITE_ORV_SITE_BASE: string;
  readonly VITE_ORV_FONT_STYLES: string;
  readonly VITE_ORV_FONT_FILES: string;
}
