// Stateless helpers shared by everything that shows or classifies a server message. The link
// helper (links.tsx) renders React and is imported from its own file.
export * from "./priority";
export * from "./content";
export * from "./images";
export * from "./times";
export * from "./filter";
