import type { PendingDelete } from "./controllerCore";

export function DeleteStatusStrip({
  pending,
  onUndo,
  onDeleteNow,
}: {
  pending: PendingDelete;
  onUndo(): void;
  onDeleteNow(): void;
}) {
  return (
    <div
      role="status"
      className="relative mb-4 flex items-center gap-3 overflow-hidden rounded-zq border border-zq-warning/40 bg-zq-warning/15 px-4 py-2 text-sm text-zq-warning"
    >
      <span className="flex-1">Deleting {pending.label}…</span>
      <button type="button" className="font-medium underline-offset-2 hover:underline" onClick={onUndo}>
        Undo
      </button>
      <button type="button" className="font-medium underline-offset-2 hover:underline" onClick={onDeleteNow}>
        Delete now
      </button>
      <div key={pending.serial} className="undo-countdown-bar absolute bottom-0 left-0 h-0.5 bg-zq-warning" />
    </div>
  );
}
