// The line icons: 24-unit drawings in the current text colour, hidden from screen readers.
import type { ReactNode, SVGProps } from "react";

type IconProps = Omit<SVGProps<SVGSVGElement>, "children"> & { size?: number };

function make(name: string, body: ReactNode, filled = false) {
  const Icon = ({ size = 20, ...rest }: IconProps) => (
    <svg
      viewBox="0 0 24 24"
      width={size}
      height={size}
      fill={filled ? "currentColor" : "none"}
      stroke={filled ? "none" : "currentColor"}
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
      data-icon={name}
      {...rest}
    >
      {body}
    </svg>
  );
  Icon.displayName = `Icon.${name}`;
  return Icon;
}

export const Icon = {
  Play: make("play", <path d="M7 4.5v15a1 1 0 0 0 1.5.86l12.2-7.5a1 1 0 0 0 0-1.72L8.5 3.64A1 1 0 0 0 7 4.5z" />, true),
  Pause: make(
    "pause",
    <>
      <rect x="5.5" y="4" width="4.5" height="16" rx="1.2" />
      <rect x="14" y="4" width="4.5" height="16" rx="1.2" />
    </>,
    true,
  ),
  Download: make("download", <path d="M12 3v11m-4.5-4.5L12 14l4.5-4.5M4 15v3a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-3" />),
  Cross: make("cross", <path d="M6 6l12 12M18 6L6 18" />),
  Dash: make("dash", <path d="M5 12h14" />),
  Gear: make(
    "gear",
    <>
      <circle cx="12" cy="12" r="3" />
      <path d="M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1" />
      <circle cx="12" cy="12" r="6.5" />
    </>,
  ),
  Folder: make("folder", <path d="M3 7a2 2 0 0 1 2-2h4l2 2.5h8a2 2 0 0 1 2 2V17a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" />),
  Refresh: make("refresh", <path d="M20 11a8 8 0 1 0-2.3 5.7M20 4v7h-7" />),
  Check: make("check", <path d="M4.5 12.5l5 5L19.5 7" />),
  Warning: make("warning", <path d="M12 3.5L2.5 20h19zM12 10v4.5M12 17.5v.01" />),
  ShieldCheck: make("shield-check", <path d="M12 3l7.5 3v5.5c0 4.5-3.2 8-7.5 9.5-4.3-1.5-7.5-5-7.5-9.5V6zM8.5 12l2.5 2.5 4.5-5" />),
  Chevron: make("chevron", <path d="M9 5l7 7-7 7" />),
  External: make("external", <path d="M14 4h6v6M20 4l-9 9M18 14v4a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h4" />),
  Bin: make("bin", <path d="M4 7h16M9.5 7V4.5h5V7M6 7l1 13h10l1-13M10 11v5.5M14 11v5.5" />),
  // Our own rendering of a chat-app mark: a rounded controller-like face with two eyes.
  Discord: make(
    "discord",
    <path
      fillRule="evenodd"
      d="M7.2 5.2c1.4-.6 2.9-1 4.8-1s3.4.4 4.8 1c2 2.6 3.2 5.8 3.4 9.6-1.4 1.5-3 2.4-4.8 3l-1.2-1.9c.8-.3 1.5-.7 2.2-1.2-2.8 1.3-6 1.3-8.8 0 .7.5 1.4.9 2.2 1.2l-1.2 1.9c-1.8-.6-3.4-1.5-4.8-3 .2-3.8 1.4-7 3.4-9.6zM9.3 10.6a1.6 1.7 0 1 0 0 3.4 1.6 1.7 0 0 0 0-3.4zm5.4 0a1.6 1.7 0 1 0 0 3.4 1.6 1.7 0 0 0 0-3.4z"
    />,
    true,
  ),
  Person: make(
    "person",
    <>
      <circle cx="12" cy="8" r="4" />
      <path d="M4 21c.8-4 4-6 8-6s7.2 2 8 6" />
    </>,
  ),
  Magnifier: make(
    "magnifier",
    <>
      <circle cx="10.5" cy="10.5" r="6.5" />
      <path d="M15.5 15.5L21 21" />
    </>,
  ),
  Plane: make("plane", <path d="M21 3L3 10.5l7 2.5 2.5 7zM21 3L10 13" />),
  Bag: make("bag", <path d="M5 8h14l-1 12H6zM9 8V6.5a3 3 0 0 1 6 0V8" />),
  PersonPlus: make(
    "person-plus",
    <>
      <circle cx="10" cy="8" r="4" />
      <path d="M2.5 21c.8-4 3.8-6 7.5-6s6.7 2 7.5 6M19 8v6M16 11h6" />
    </>,
  ),
  Flag: make("flag", <path d="M5 21V4M5 4h11l-2 4 2 4H5" />),
};
