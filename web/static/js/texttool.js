// Text tool pages (segmentation and pinyin). A button of class
// "text-tool-run" posts the text box #article to the endpoint in its
// data-url, adding its data-aid as "aid" when it has one, and shows the
// reply's data in the result box #reimg; a reply whose code is not 1 shows
// its msg in an alert. A button of class "text-tool-clear" empties both boxes.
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
