// Starts fetching every module that the markup links for preloading, in
// browsers that do not do so themselves, so a linked module is in the cache
// by the time an import asks for it. Links added later are covered too.
(() => {
  const relList = document.createElement("link").relList;
  if (relList && relList.supports && relList.supports("modulepreload")) return;

  const fetchLinked = (link) => {
    if (link.dataset.preloaded) return;
    link.dataset.preloaded = "1";
    const init = {};
    if (link.integrity) init.integrity = link.integrity;
    if (link.referrerPolicy) init.referrerPolicy = link.referrerPolicy;
    if (link.crossOrigin === "use-credentials") init.credentials = "include";
    else if (link.crossOrigin === "anonymous") init.credentials = "omit";
    else init.credentials = "same-origin";
    fetch(link.href, init).catch(() => {});
  };

  for (const link of document.querySelectorAll('link[rel="modulepreload"]')) fetchLinked(link);

  new MutationObserver((mutations) => {
    for (const mutation of mutations)
      for (const node of mutation.addedNodes)
        if (node.tagName === "LINK" && node.rel === "modulepreload") fetchLinked(node);
  }).observe(document, { childList: true, subtree: true });
})();
