// Text tool pages (segmentation and pinyin). A button of class
// "text-tool-run" posts the text box #article to the endpoint in its
// data-url, adding its data-aid as "aid" when it has one, and shows the
// reply's data in the result box #reimg; a reply whose code is not 1 shows
// its msg in an alert. A button of class "text-tool-clear" empties both boxes.
// On the segmentation page a chosen mode other than the default (the select
// #fencimode) is sent as "mode".
$(function () {
  $(document).on('click', '.text-tool-run', function () {
    var text = $('#article').val();
    if (text === '') {
      alert('请先填写要分词的文章');
      return false;
    }
    var body = 'article=' + encodeURIComponent(text);
    var aid = $(this).attr('data-aid');
    if (aid !== undefined) {
      body += '&aid=' + encodeURIComponent(aid);
    }
    var mode = $('#fencimode').val();
    if (mode) {
      body += '&mode=' + encodeURIComponent(mode);
    }
    $.ajax({
      url: $(this).attr('data-url'),
      type: 'POST',
      data: body,
      dataType: 'json',
      success: function (res) {
        if (res.code === 1) {
          $('#reimg').val(res.data);
        } else {
          alert(res.msg);
        }
      }
    });
    return false;
  });
  $(document).on('click', '.text-tool-clear', function () {
    $('#article').val('');
    $('#reimg').val('');
    return false;
  });
});
