import type { CSSProperties } from "react";

export function IndeterminateStrip({ style }: { style?: CSSProperties }) {
  return (
    <div aria-hidden="true" className="relative h-0.5 overflow-hidden rounded-full bg-white/10" style={style}>
      <div className="animate-indeterminate absolute inset-y-0 left-0 w-1/3 rounded-full bg-ui-brass" />
    </div>
  );
}
