// Off-canvas sidebar: any element marked data-toggle="offcanvas" slides the
// sidebar column in or out by toggling "active" on the enclosing row.
$(document).ready(function () {
  $(document).on('click', '[data-toggle="offcanvas"]', function () {
    $('.row-offcanvas').toggleClass('active');
  });
});
