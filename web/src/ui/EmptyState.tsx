import type { ReactNode } from "react";

export interface EmptyStateProps {
  icon?: ReactNode;
  title: ReactNode;
  description?: ReactNode;
  action?: ReactNode;
}

export function EmptyState({ icon, title, description, action }: EmptyStateProps) {
  return (
    <div className="flex flex-col items-center justify-center gap-3 py-16 text-center">
      {icon}
      <h2 className="text-lg font-semibold">{title}</h2>
      {description && <p className="text-sm text-zq-text-muted">{description}</p>}
      {action && <div className="flex gap-2">{action}</div>}
    </div>
  );
}
