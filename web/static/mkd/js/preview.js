// The markdown preview frame. Offers its parent window.render(html), which
// replaces the content of #container with `html` (the parent hands over
// sanitised HTML only), tells the parent when it has loaded with the message
// { preview: 'loaded' } (and the flag window.previewLoaded for a parent that
// starts listening late), and opens every clicked link in a new window
// instead of inside the frame.
(function () {
  var container = document.getElementById('container');

  window.render = function (html) {
    container.innerHTML = html;
  };

  document.addEventListener('click', function (event) {
    var node = event.target;
    while (node && node !== document && !(node.tagName === 'A' && node.hasAttribute('href'))) {
      node = node.parentNode;
    }
    if (!node || node === document) return;
    event.preventDefault();
    window.open(node.href, '_blank', 'noopener');
  });

  window.previewLoaded = true;
  if (window.parent !== window) {
    window.parent.postMessage({ preview: 'loaded' }, window.location.origin);
  }
})();
