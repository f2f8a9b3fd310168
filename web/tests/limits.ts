// Limits that only catch a hang. Component tests type and click through jsdom, and CI runs them on two cores beside
// the rest of the suite, where one test can take many times what it takes on an idle machine: a limit that a loaded
// machine reaches fails a test that is right. What a test checks is its assertions, never how fast it got there.
if (typeof document !== 'undefined') {
  const { configure } = await import('@testing-library/react');
  configure({ asyncUtilTimeout: 20_000 });
}
export {};
