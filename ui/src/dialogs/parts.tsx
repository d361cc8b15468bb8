// Small pieces the dialogs share: a figure tile, a labelled field, a switch and a pressed-state choice.
import { useId, type ReactNode } from "react";

export function StatTile({ label, value, tone, mono = false }: { label: string; value: string; tone?: "bad"; mono?: boolean }) {
  return (
    <div className="min-w-0 rounded-lg border border-white/8 bg-black/25 px-3 py-2" data-stat-tile={tone ?? ""}>
      <div className="text-xs tracking-wide text-ui-text/55 uppercase">{label}</div>
      <div className={`truncate text-lg font-bold ${tone === "bad" ? "text-horde" : "text-ui-text"} ${mono ? "font-mono text-base" : ""}`}>{value}</div>
    </div>
  );
}

// The label names the control by its id, so a click on it reaches the control and readers announce it.
export function SettingField({ label, hint, htmlFor, children }: { label: string; hint?: string; htmlFor: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-1.5 py-3">
      <label htmlFor={htmlFor} className="font-bold text-ui-text">
        {label}
      </label>
      {children}
      {hint ? <p className="text-sm text-ui-text/55">{hint}</p> : null}
    </div>
  );
}

export function Toggle({ label, hint, checked, onChange }: { label: string; hint?: string; checked: boolean; onChange: (v: boolean) => void }) {
  const id = useId();
  return (
    <div className="flex items-start gap-4 py-3">
      <div className="min-w-0 flex-1">
        <label htmlFor={id} className="font-bold text-ui-text">
          {label}
        </label>
        {hint ? <p className="text-sm text-ui-text/55">{hint}</p> : null}
      </div>
      <button
        id={id}
        type="button"
        role="switch"
        aria-checked={checked}
        onClick={() => onChange(!checked)}
        className={`relative mt-0.5 h-6 w-11 shrink-0 rounded-full transition-colors ${checked ? "bg-ui-accent" : "bg-white/15"}`}
      >
        <span className={`absolute top-0.5 h-5 w-5 rounded-full bg-white shadow transition-all ${checked ? "left-[1.375rem]" : "left-0.5"}`} />
      </button>
    </div>
  );
}

export function ChoiceButton({ active, onClick, children }: { active: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      aria-pressed={active}
      onClick={onClick}
      className={`rounded-lg border px-3 py-1.5 text-sm ${
        active ? "border-ui-accent bg-ui-accent/20 text-ui-text" : "border-white/10 bg-black/20 text-ui-text/70 hover:bg-white/10"
      }`}
    >
      {children}
    </button>
  );
}
