// Project page: adds projects (/tool/ajaxaddproject) and document groups of
// the chosen project (/tool/adddoc), and lists the chosen project's groups
// (/tool/ajaxgetdoc): the group's id under "Key", its name under "value".
// Names from the server are inserted as text.
$(function () {
  function showGroups(pro) {
    $.post('/tool/ajaxgetdoc', { pro: pro }, function (res) {
      if (res.code !== 1) {
        return;
      }
      var body = $('#envdisplay').empty();
      $.each((res.data && res.data.doc) || [], function (_, doc) {
        $('<tr></tr>')
          .append($('<td></td>').text(doc.id))
          .append($('<td></td>').text(doc.name))
          .append($('<td></td>'))
          .appendTo(body);
      });
    }, 'json');
  }

  $('#ajaxadddoc').on('click', function () {
    var name = $('#docname').val();
    if (name === '') {
      alert('项目名称不能为空');
      return false;
    }
    $.post('/tool/ajaxaddproject', { name: name }, function (res) {
      if (res.code === 1) {
        alert('添加成功，请去项目分类吧');
        $('#docname').val('');
        window.location.reload();
      } else {
        alert(res.msg);
      }
    }, 'json');
    return false;
  });

  $('#envnamesel').on('change', function () {
    var pro = $(this).val();
    if (pro !== '-1') {
      showGroups(pro);
    }
  });

  $('#ajaxaddenvKeyValue').on('click', function () {
    var pro = $('#envnamesel').val();
    var fenzu = $('#fenzu').val();
    if (pro === '-1' || fenzu === '') {
      alert('参数不能为空');
      return false;
    }
    $.post('/tool/adddoc', { pro: pro, fenzu: fenzu }, function (res) {
      if (res.code === 1) {
        alert('添加或修改成功');
        showGroups(pro);
      } else {
        alert(res.msg);
      }
    }, 'json');
    return false;
  });

  $('#ajaxclearenvKeyValue').on('click', function () {
    $('#fenzu').val('');
    return false;
  });
});
