export function ToastRoot() {
  return <div className="min-h-screen bg-transparent" />;
}
