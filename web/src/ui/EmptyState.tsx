import type { ReactNode } from "react";

export interface EmptyStateProps {
  title: ReactNode;
  description?: ReactNode;
  action?: ReactNode;
  icon?: ReactNode;
}

export function EmptyState({ title, description, action, icon }: EmptyStateProps) {
  return (
    <div className="flex flex-col items-center justify-center gap-3 rounded-zq border border-dashed border-zq-border bg-zq-surface/40 px-6 py-12 text-center">
      {icon != null && <div className="text-3xl text-zq-text-muted">{icon}</div>}
      <h3 className="text-base font-semibold">{title}</h3>
      {description != null && <p className="max-w-sm text-sm text-zq-text-muted">{description}</p>}
      {action != null && <div className="mt-2 flex flex-wrap items-center justify-center gap-2">{action}</div>}
    </div>
  );
}
