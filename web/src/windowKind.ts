export type WindowKind = "main" | "toast";

// Both windows load the same bundle; the native side opens the toast window at #/toast.
export function windowKindFromHash(hash: string): WindowKind {
  return hash.startsWith("#/toast") ? "toast" : "main";
}
