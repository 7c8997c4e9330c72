export function MainRoot() {
  return (
    <main className="flex min-h-screen flex-col items-center justify-center gap-4 bg-slate-50 text-slate-800">
      <img src="/nimbrel_logo.png" alt="" width={128} height={128} className="size-32" />
      <h1 className="font-brand text-5xl text-indigo-600">Nimbrel</h1>
    </main>
  );
}
